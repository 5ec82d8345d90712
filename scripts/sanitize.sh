#!/usr/bin/env bash
# Builds the libraries and their tests with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs those tests; any sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=build-asan BUILD_TYPE=Debug bash scripts/build.sh -DTK_LIBS_ONLY=ON -DTK_SANITIZE=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
