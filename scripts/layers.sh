#!/usr/bin/env bash
# Checks that the program's includes follow its layers, and that the core has no Qt.
#
#   scripts/layers.sh [SOURCE_ROOT]
#
# Every file under src/ belongs to a room: its folder under src/core (core/data, ...),
# core/errors.h, src/gui (gui) or src/app (app). A room may include its own files and
# those of every room on a lower level; rooms on one level may not include each other,
# except as ALSO allows. Includes are read from '#include "..."' (and '#include <...>'
# naming one of the program's files), found as the compiler finds them: beside the file,
# then in src/core, then in src. An include that names none of the program's files
# (a system or generated header) is not a room's and is not checked.
#
# tests/, bench/ and fuzz/ are not checked: they drive each layer from outside and may
# reach any of them.
#
# Prints each offending file and include and fails; prints nothing and succeeds otherwise.
set -uo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)

# Levels, lower to higher.
LEVELS=(
    "core/errors.h"                                      # the errors every room raises
    "core/io  core/text  core/regex"
    "core/platform"
    "core/xml"
    "core/data"
    "core/query  core/import  core/wizard  core/submit"
    "gui"
    "app"
)

# Rooms of one level that may use another of it, in that direction only.
ALSO=(
    "core/io     -> core/text"   # messages and paths are GBK text
    "core/regex  -> core/text"
    "core/import -> core/submit"
)

declare -A level also
for i in "${!LEVELS[@]}"; do
    for room in ${LEVELS[$i]}; do
        level[$room]=$i
    done
done
for rule in "${ALSO[@]}"; do
    read -r from _ to <<<"$rule"
    also["$from $to"]=1
done

# The room of a file from its path under src/, in room ("" when it is in none).
room_of() {
    case $1 in
    core/*/*) room=${1#core/} room=core/${room%%/*} ;;
    core/*) room=$1 ;;
    gui/*) room=gui ;;
    app/*) room=app ;;
    *) room="" ;;
    esac
}

# "a/b/../c" as "a/c".
normalize() {
    local part out=()
    local IFS=/
    for part in $1; do
        case $part in
        "" | .) ;;
        ..) ((${#out[@]})) && unset 'out[-1]' ;;
        *) out+=("$part") ;;
        esac
    done
    normal="${out[*]}"
}

# Where an include of a file resolves, in target as a path under src/ ("" when it is none
# of the program's files).
resolve() {
    local file=$1 inc=$2 quoted=$3 candidate
    local places=("core/$inc" "$inc")
    [[ $quoted == 1 ]] && places=("${file%/*}/$inc" "${places[@]}")
    target=""
    for candidate in "${places[@]}"; do
        normalize "$candidate"
        if [[ -f $root/src/$normal ]]; then
            target=$normal
            return
        fi
    done
}

failed=0
report() {
    echo "$1: $2" >&2
    failed=1
}

while IFS= read -r -d '' path; do
    file=${path#"$root"/src/}
    room_of "$file"
    from=$room
    [[ -n $from ]] || continue
    while IFS= read -r line; do
        number=${line%%:*}
        text=${line#*:}
        if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
            inc=${BASH_REMATCH[1]} quoted=1 shown="#include \"$inc\""
        elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
            inc=${BASH_REMATCH[1]} quoted=0 shown="#include <$inc>"
        else
            continue
        fi
        if [[ $from == core/* && $inc =~ ^(Qt[A-Za-z]*/|Q[A-Z]|Qt[A-Z]) ]]; then
            report "src/$file:$number" "the core includes Qt: $shown"
            continue
        fi
        resolve "$file" "$inc" "$quoted"
        [[ -n $target ]] || continue
        room_of "$target"
        to=$room
        [[ -n $to && $to != "$from" ]] || continue
        if [[ -z ${level[$from]:-} ]]; then
            report "src/$file:$number" "$shown: $from has no level in scripts/layers.sh"
        elif [[ -z ${level[$to]:-} ]]; then
            report "src/$file:$number" "$shown: $to has no level in scripts/layers.sh"
        elif ((level[$to] > level[$from])); then
            report "src/$file:$number" "$shown: $from may not include $to, a higher layer"
        elif ((level[$to] == level[$from])) && [[ -z ${also["$from $to"]:-} ]]; then
            report "src/$file:$number" "$shown: $from may not include $to, of the same layer"
        fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$path")
done < <(find "$root/src" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.hpp' -o -name '*.inc' \) -print0 | sort -z)

# Nor may the core's library link Qt.
while IFS= read -r line; do
    report "src/core/CMakeLists.txt:${line%%:*}" "the core links Qt: ${line#*:}"
done < <(grep -n 'Qt[0-9]*::' "$root/src/core/CMakeLists.txt" 2>/dev/null)

exit $failed
