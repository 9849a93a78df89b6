#!/bin/sh
# Usage: expect_compile_failure.sh BUILD_DIR TARGET PATTERN
# Passes when building TARGET fails with PATTERN in the compiler's output.
out=$("${CMAKE_COMMAND:-cmake}" --build "$1" --target "$2" 2>&1)
status=$?
if [ "$status" -ne 0 ] && printf '%s\n' "$out" | grep -q -- "$3"; then
  echo "$2 is refused: $(printf '%s\n' "$out" | grep -m1 -- "$3")"
  exit 0
fi
printf '%s\n' "$out"
echo "expected $2 to fail to compile with: $3"
exit 1
