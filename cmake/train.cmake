# Trains the instrumented programs of the build in TRAINING_DIR and moves
# the profile they write to the objects of the build in OBJECT_DIR, where
# the compiler looks for it; then touches STAMP. A training that fails
# leaves no profile, and the programs are built without one.
#
# cmake -DTRAINING_DIR=... -DOBJECT_DIR=... -DSTAMP=... -P train.cmake

foreach(variable TRAINING_DIR OBJECT_DIR STAMP)
  if(NOT ${variable})
    message(FATAL_ERROR "train.cmake needs ${variable}")
  endif()
endforeach()

# Counts add up from run to run: each training starts from none.
file(GLOB_RECURSE old_counts "${TRAINING_DIR}/CMakeFiles/*.gcda"
     "${OBJECT_DIR}/CMakeFiles/*.gcda")
if(old_counts)
  file(REMOVE ${old_counts})
endif()

set(work "${TRAINING_DIR}/run")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/large/out" "${work}/mixed/out")
set(table poke_resource_table.json)
set(failed "")

# Runs one step of the training; the first to fail, ending with a status
# not among STATUSES (0 by default), is noted in `failed`.
function(train)
  cmake_parse_arguments(STEP "" "IN;INPUT;OUTPUT" "COMMAND;STATUSES" ${ARGN})
  if(NOT STEP_STATUSES)
    set(STEP_STATUSES 0)
  endif()
  if(failed)
    return()
  endif()
  set(extra "")
  if(STEP_INPUT)
    list(APPEND extra INPUT_FILE "${STEP_INPUT}")
  endif()
  if(NOT STEP_OUTPUT)
    set(STEP_OUTPUT /dev/null)
  endif()
  execute_process(COMMAND ${STEP_COMMAND} WORKING_DIRECTORY "${STEP_IN}"
                  ${extra} OUTPUT_FILE "${STEP_OUTPUT}" ERROR_VARIABLE errors
                  RESULT_VARIABLE status)
  list(FIND STEP_STATUSES "${status}" taken)
  if(taken EQUAL -1)
    string(REPLACE ";" " " shown "${STEP_COMMAND}")
    set(failed "${shown}: ${status} ${errors}" PARENT_SCOPE)
  endif()
endfunction()

# A table of 3 MB, which both programs read in parallel, and one of 1 MB,
# which they read on one thread.
train(IN "${work}/large" OUTPUT "${work}/large/answers"
      COMMAND "${TRAINING_DIR}/training-table" ${table} 4700)
train(IN "${work}/mixed" OUTPUT "${work}/mixed/answers"
      COMMAND "${TRAINING_DIR}/training-table" ${table} 700 --mixed)

foreach(size large mixed)
  set(in "${work}/${size}")
  train(IN "${in}" COMMAND "${TRAINING_DIR}/entry-lines" ${table})
  foreach(option --format=tsv --format=json)
    train(IN "${in}" COMMAND "${TRAINING_DIR}/entry-lines" ${option} ${table})
  endforeach()
  # The training tables are not in order of species: 3 says so.
  train(IN "${in}" STATUSES 0 3
        COMMAND "${TRAINING_DIR}/entry-lines" --species=25 ${table})
  if(NOT failed)
    file(STRINGS "${in}/answers" answers)
    foreach(line ${answers})
      file(WRITE "${in}/dialogue" "25 ${line} m c a b k f 2 2 2\n")
      train(IN "${in}" INPUT "${in}/dialogue"
            COMMAND "${TRAINING_DIR}/add-entry")
    endforeach()
  endif()
endforeach()

file(REMOVE_RECURSE "${work}")
file(GLOB_RECURSE counts RELATIVE "${TRAINING_DIR}"
     "${TRAINING_DIR}/CMakeFiles/*.gcda")
if(failed)
  message(WARNING "The training for the profile failed, so the programs "
                  "are built without one: ${failed}")
  foreach(count ${counts})
    file(REMOVE "${TRAINING_DIR}/${count}")
  endforeach()
else()
  foreach(count ${counts})
    get_filename_component(folder "${OBJECT_DIR}/${count}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(RENAME "${TRAINING_DIR}/${count}" "${OBJECT_DIR}/${count}")
  endforeach()
endif()
file(TOUCH "${STAMP}")
