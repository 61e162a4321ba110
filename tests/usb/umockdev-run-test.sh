#!/bin/sh
# Runs a test program with umockdev's preload library; AddressSanitizer is
# told to accept the preload coming before its runtime.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export ASAN_OPTIONS
exec "$TOV_UMOCKDEV_WRAPPER" "$@"
