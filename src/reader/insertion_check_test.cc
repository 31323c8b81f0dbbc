#include "reader/insertion_check.h"
