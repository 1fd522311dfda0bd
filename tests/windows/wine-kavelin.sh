#!/bin/sh
# Stands for the program in the black-box harness (KAVELIN_BIN): starts KAVELIN_EXE under Wine,
# which then is the process the harness sees, with its output, exit status and kill.
exec wine "$KAVELIN_EXE"
