#!/bin/sh
# Whether the login profile adds the folder $1 to PATH at the next login, as
# Debian's stock ~/.profile does for ~/.local/bin and ~/bin when they exist:
# exits with 0 if it does, 1 if not. bash reads ~/.profile only where there
# is no ~/.bash_profile or ~/.bash_login.
#
# Usage: tools/profile_adds.sh FOLDER
folder=$1
profile=$HOME/.profile
[ -f "$profile" ] || exit 1
case ${SHELL:-} in
  */bash)
    [ -e "$HOME/.bash_profile" ] || [ -e "$HOME/.bash_login" ] && exit 1 ;;
esac
case $folder in
  "$HOME/.local/bin") spelled='$HOME/.local/bin' ;;
  "$HOME/bin") spelled='$HOME/bin' ;;
  *) spelled=$folder ;;
esac
grep -F -e "$spelled" -e "$folder" "$profile" | grep -q 'PATH='
