#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Puts the files of a flat library/ into its five folders by job, the
# layers base < model < file < recovery < sync, each one static library
# that links the one below it; snip_library stays the name for all of them.
# It moves the files with git mv by the table below, rewrites every
# "library/NAME.h" (or .cpp) the tree names, in includes, CMake lists,
# scripts and comments, and writes library/CMakeLists.txt and one list a
# folder. Nothing is committed: build, run ctest and commit the result.
#
#   scripts/dev/relayout-library.sh [--dry-run] [--put NAME=LAYER]...
#
# --put places a file the table does not know (NAME without its extension,
# e.g. --put filehelpers=base). A file that is in neither stops the script
# before it changes anything. Run on a tree laid out already, it only
# rewrites any old "library/NAME.h" left (from a branch merged since) and
# says so; with files loose in library/ beside the folders it stops.
set -euo pipefail
shopt -s nullglob

layers=(base model file recovery sync)

declare -A describe=(
  [base]="system file calls, the content hash, what a file version is"
  [model]="the library in memory and its rules"
  [file]="the library file on disk"
  [recovery]="unsaved work on disk"
  [sync]="several machines"
)

# Each file's folder, by its name without the extension.
declare -A place=(
  [posixfile]=base [filestate]=base [fileops]=base [machineidentity]=base
  [snippetlibrary]=model [codepage]=model [titlesort]=model [search]=model
  [libraryformat]=file [libraryread]=file [librarysave]=file [libraryfile]=file [librarywatch]=file
  [recoveryformat]=recovery [recoveryjournal]=recovery [recoverykeeper]=recovery [recoverynames]=recovery
  [librarymerge]=sync [savemerge]=sync [conflictcopies]=sync [libraryversions]=sync [librarylock]=sync
  [librarysession]=sync
  [snippetexchange]=file
)

die() { echo "relayout-library: $*" >&2; exit 1; }

dry_run=0
while [ $# -gt 0 ]; do
  case $1 in
    --dry-run) dry_run=1 ;;
    --put)
      [ $# -ge 2 ] || die "--put needs NAME=LAYER"
      shift
      name=${1%%=*} layer=${1#*=}
      [[ " ${layers[*]} " == *" $layer "* ]] || die "--put $1: the layers are ${layers[*]}"
      [[ $name =~ ^[A-Za-z0-9_]+$ ]] || die "--put $1: NAME is a file's name without its extension"
      place[$name]=$layer
      ;;
    -h|--help) sed -n '3,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown argument $1 (see --help)" ;;
  esac
  shift
done

self=$(realpath "$0")
root=$(git -C "$(dirname "$self")" rev-parse --show-toplevel) || die "not inside the project's git tree"
cd "$root"
[ -f library/CMakeLists.txt ] || die "no library/CMakeLists.txt in $root"

# The tree's text files that may name a library file: everything tracked but
# the fuzz seeds, the test data and this script (whose table names them all).
text_files() {
  git ls-files -z -- . ':!:fuzz/corpus' ':!:tests/data' ':!:scripts/dev/relayout-library.sh' |
    xargs -0 -r grep -I -l -Z -E 'library/[A-Za-z0-9_]+\.(h|cpp|\*)' -- 2>/dev/null || true
}

# library/NAME.h, library/NAME.cpp and library/NAME.* become
# library/LAYER/NAME.*, wherever the name stands on its own ("snip_library/x.h"
# and "corpus/library/x" are left alone).
rewrite_paths() {
  local map="" name
  for name in "${!place[@]}"; do map+="$name=${place[$name]};"; done
  text_files | RELAYOUT_MAP=$map xargs -0 -r perl -i -pe '
    BEGIN { %at = map { split /=/ } split /;/, $ENV{RELAYOUT_MAP}; }
    s{(?<![\w.-])library/(\w+)(?=\.(?:h|cpp|\*)(?!\w))}{exists $at{$1} ? "library/$at{$1}/$1" : "library/$1"}ge;
  '
  # A run of library includes stays in order by path, as it was written.
  git ls-files -z -- '*.h' '*.cpp' '*.h.in' | xargs -0 -r perl -0777 -i -pe '
    s{((?:^#include "library/[^"\n]+"[ \t]*\n){2,})}{join "", sort split /^/m, $1}gme;
  '
}

loose=()
for f in library/*; do
  [ -f "$f" ] || continue
  [ "$f" = library/CMakeLists.txt ] && continue
  loose+=("$f")
done
laid_out=0
for layer in "${layers[@]}"; do [ -d "library/$layer" ] && laid_out=1; done

if [ $laid_out -eq 1 ]; then
  [ ${#loose[@]} -eq 0 ] ||
    die "library/ is in folders already, but these lie loose in it: ${loose[*]}
  git mv each to its folder and list it in that folder's CMakeLists.txt"
  [ $dry_run -eq 1 ] && { echo "library/ is in folders already: nothing to move"; exit 0; }
  rewrite_paths
  echo "library/ is in folders already: nothing moved; old library/NAME paths rewritten where any were left"
  git status --short
  exit 0
fi

# Everything is checked before anything changes.
unknown=()
declare -A moves=()
for f in "${loose[@]}"; do
  base=${f#library/} stem=${base%%.*}
  case $base in
    *.h|*.cpp) ;;
    *) unknown+=("$f (neither .h nor .cpp)"); continue ;;
  esac
  if [ -z "${place[$stem]:-}" ]; then unknown+=("$f"); continue; fi
  git ls-files --error-unmatch -- "$f" >/dev/null 2>&1 || die "$f is not in git: add it (or take it out) first"
  moves[$f]=library/${place[$stem]}/$base
done
[ ${#unknown[@]} -eq 0 ] || die "no folder for: ${unknown[*]}
  add each to the table in $0, or give --put NAME=LAYER"

# The list this script replaces must be the one it knows, apart from its
# sources: anything else added to it would be lost.
expected_rest=$(cat <<'EOF'
# SPDX-License-Identifier: GPL-3.0-or-later
# snip_library: the snippets, their rules, the library file and the search.

# The content hash and the recovery journal's checksums are XXH3 from
# libxxhash (Debian: libxxhash-dev to build, libxxhash0 to run). The merge
# of two libraries diffs them with dtl (Debian: libdtl-dev, headers only).
find_path(SNIPWARD_XXHASH_INCLUDE_DIR xxhash.h)
find_library(SNIPWARD_XXHASH_LIBRARY xxhash)
if(NOT SNIPWARD_XXHASH_INCLUDE_DIR OR NOT SNIPWARD_XXHASH_LIBRARY)
  message(FATAL_ERROR "libxxhash is missing: install the Debian package libxxhash-dev (scripts/deps.sh build)")
endif()

find_path(SNIPWARD_DTL_INCLUDE_DIR dtl/dtl.hpp)
if(NOT SNIPWARD_DTL_INCLUDE_DIR)
  message(FATAL_ERROR "dtl is missing: install the Debian package libdtl-dev (scripts/deps.sh build)")
endif()
target_include_directories(snip_library PUBLIC ${PROJECT_SOURCE_DIR})
target_include_directories(snip_library PRIVATE ${SNIPWARD_DTL_INCLUDE_DIR})
target_include_directories(snip_library PRIVATE ${SNIPWARD_XXHASH_INCLUDE_DIR})
target_link_libraries(snip_library PUBLIC snip_core Qt6::Core PRIVATE ${SNIPWARD_XXHASH_LIBRARY})
EOF
)
actual_rest=$(awk '/^add_library\(snip_library STATIC/ { skip = 1; next } skip && /^\)/ { skip = 0; next } !skip' library/CMakeLists.txt)
if [ "$actual_rest" != "$expected_rest" ]; then
  diff <(echo "$expected_rest") <(echo "$actual_rest") >&2 || true
  die "library/CMakeLists.txt holds more than this script knows (diff above: < known, > now):
  carry it into the lists written below in $0, then run it again"
fi
listed=$(awk '/^add_library\(snip_library STATIC/ { on = 1; next } on && /^\)/ { on = 0 } on' library/CMakeLists.txt |
         tr -s ' \t' '\n\n' | grep . | sed 's|^|library/|' | sort)
present=$(printf '%s\n' "${loose[@]}" | sort)
if [ "$listed" != "$present" ]; then
  diff <(echo "$listed") <(echo "$present") >&2 || true
  die "library/CMakeLists.txt does not list exactly the files in library/ (diff above: < listed, > present)"
fi

# Other lists may name snip_library only to link it: an umbrella of five
# libraries has no sources of its own to give options to (a foreach over
# library targets is rewritten below).
others=$(git ls-files -- '*CMakeLists.txt' '*.cmake' ':!:library/CMakeLists.txt' |
         xargs -r grep -H -n -w snip_library -- |
         grep -v -E '^[^:]+:[0-9]+:\s*#' | grep -v -E 'target_link_libraries\(|LIBS |foreach\(' || true)
[ -z "$others" ] || die "these lines use snip_library as a target with sources of its own:
$others
  point them at the folder targets (snip_base ... snip_sync) first"

if [ $dry_run -eq 1 ]; then
  for f in "${!moves[@]}"; do echo "git mv $f ${moves[$f]}"; done | sort
  exit 0
fi

for f in "${!moves[@]}"; do
  mkdir -p "$(dirname "${moves[$f]}")"
  git mv -- "$f" "${moves[$f]}"
done
rewrite_paths

# A foreach that gives every library target its options (the fuzz build's
# instrumentation) now names the five.
git ls-files -z -- '*CMakeLists.txt' '*.cmake' | xargs -0 -r perl -i -pe '
  s/\bsnip_library\b/snip_base snip_model snip_file snip_recovery snip_sync/ if /^\s*foreach\(/;
'

# The layers an include of a folder's files reaches above its own; such an
# include is being moved, and until then its folder links that layer too.
rank() { local i; for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }; done; echo -1; }
links_up() {
  local layer=$1 mine target
  mine=$(rank "$layer")
  grep -h -o -E '^\s*#\s*include\s*[<"]library/[a-z]+/' "library/$layer"/* 2>/dev/null |
    sed -E 's|.*library/([a-z]+)/$|\1|' | sort -u |
    while read -r target; do
      if [ "$(rank "$target")" -gt "$mine" ]; then echo "$target"; fi
    done
}

write_layer_list() {
  local layer=$1 below=$2 out="library/$1/CMakeLists.txt" sources up
  sources=$(for f in "library/$layer"/*.h "library/$layer"/*.cpp; do basename "$f"; done |
            sed -E 's/\.(h|cpp)$//' | sort -u |
            while read -r stem; do
              line=""
              if [ -f "library/$layer/$stem.cpp" ]; then line="$stem.cpp"; fi
              if [ -f "library/$layer/$stem.h" ]; then line="${line:+$line }$stem.h"; fi
              echo "  $line"
            done)
  {
    echo "# SPDX-License-Identifier: GPL-3.0-or-later"
    echo "# snip_$layer: ${describe[$layer]}."
    echo
    echo "add_library(snip_$layer STATIC"
    echo "$sources"
    echo ")"
    echo "target_include_directories(snip_$layer PUBLIC \${PROJECT_SOURCE_DIR})"
    if grep -q -E '^\s*#\s*include\s*<dtl/' "library/$layer"/*; then
      echo "target_include_directories(snip_$layer PRIVATE \${SNIPWARD_DTL_INCLUDE_DIR})"
    fi
    if grep -q -E '^\s*#\s*include\s*<xxhash\.h>' "library/$layer"/*; then
      echo "target_include_directories(snip_$layer PRIVATE \${SNIPWARD_XXHASH_INCLUDE_DIR})"
      echo "target_link_libraries(snip_$layer PRIVATE \${SNIPWARD_XXHASH_LIBRARY})"
    fi
    if [ -z "$below" ]; then
      echo "target_link_libraries(snip_$layer PUBLIC snip_core Qt6::Core)"
    else
      echo "target_link_libraries(snip_$layer PUBLIC snip_$below)"
    fi
    up=$(links_up "$layer" | tr '\n' ' ')
    if [ -n "$up" ]; then
      echo "# It still includes what lies above it, which is being moved; this link"
      echo "# goes with those includes (scripts/check-includes.allow lists them)."
      for target in $up; do echo "target_link_libraries(snip_$layer PRIVATE snip_$target)"; done
    fi
  } >"$out"
  git add -- "$out"
}

{
  cat <<'EOF'
# SPDX-License-Identifier: GPL-3.0-or-later
# The library in five folders by job, one static library each, each linking
# the one below it, so that the link order refuses a call up the layers:
#   base/      system file calls, the content hash, what a file version is
#   model/     the library in memory and its rules
#   file/      the library file on disk
#   recovery/  unsaved work on disk
#   sync/      several machines
# Every target has the source root on its include path, so an include up
# the layers would still compile: scripts/check-includes.py, run by ctest,
# refuses it. snip_library is all five, for whatever uses the library.

# The content hash and the recovery journal's checksums are XXH3 from
# libxxhash (Debian: libxxhash-dev to build, libxxhash0 to run). The merge
# of two libraries diffs them with dtl (Debian: libdtl-dev, headers only).
find_path(SNIPWARD_XXHASH_INCLUDE_DIR xxhash.h)
find_library(SNIPWARD_XXHASH_LIBRARY xxhash)
if(NOT SNIPWARD_XXHASH_INCLUDE_DIR OR NOT SNIPWARD_XXHASH_LIBRARY)
  message(FATAL_ERROR "libxxhash is missing: install the Debian package libxxhash-dev (scripts/deps.sh build)")
endif()
find_path(SNIPWARD_DTL_INCLUDE_DIR dtl/dtl.hpp)
if(NOT SNIPWARD_DTL_INCLUDE_DIR)
  message(FATAL_ERROR "dtl is missing: install the Debian package libdtl-dev (scripts/deps.sh build)")
endif()

EOF
  for layer in "${layers[@]}"; do echo "add_subdirectory($layer)"; done
  echo
  echo "add_library(snip_library INTERFACE)"
  echo "target_link_libraries(snip_library INTERFACE snip_${layers[-1]})"
} >library/CMakeLists.txt

below=""
for layer in "${layers[@]}"; do
  [ -d "library/$layer" ] || die "library/$layer is empty: no file of the table is in it"
  write_layer_list "$layer" "$below"
  below=$layer
done
git add -- library/CMakeLists.txt

echo "library/ is in folders now (the moves and the new lists are staged, the rewritten paths not):"
echo "  build, run ctest, then git add -A and commit"
git status --short
