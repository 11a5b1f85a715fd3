// The commands of LhA. Each takes the arguments after the command letter (switches, the archive,
// then file names) and returns the process's exit status.
#pragma once

int CommandAdd(int argc, char** argv);
int CommandExtract(int argc, char** argv);
int CommandList(int argc, char** argv);
int CommandTest(int argc, char** argv);
