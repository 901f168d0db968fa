#!/bin/sh
# Runs a Windows program of the cross build under Wine, in the build's own
# Wine prefix. Usage: wine-run.sh PREFIX PROGRAM [ARGUMENTS...]
# A crash must fail the test: no debugger dialog (winedbg off), and no
# installer prompts for .NET or the HTML engine.
WINEPREFIX="$1"
shift
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
exec wine "$@"
