#!/usr/bin/env bash
# Runs a Windows program under Wine quietly, passing its exit status through.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
exec wine "$@"
