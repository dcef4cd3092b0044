// qshost's windows onto a driver: its dialogs, its profile pages and its
// driver information, shown as text, with the answers taken from the
// console.
#pragma once

#include <istream>
#include <string>

#include "qsvm/host.h"

// Makes the console the answerer of every dialog: each dialog is shown as
// text and takes its actions (w32_dialog_act) from standard input, one a
// line; at the end of the input a dialog still open is cancelled.
void qshost_views_init();

// Standard input as a stream, read as std::cin reads it: through the C
// library's stdin, and with standard output flushed before each read when
// it is a terminal. It is made at its first use, so that a run whose
// commands are all on the command line sets up no stream library (its
// locale alone is most of a megabyte of memory and some of the start-up).
std::istream& qshost_input();

// The commands of this part, for the usage text.
extern const char kViewsUsage[];

enum class ViewCommand { NotMine, Done, Failed };

// Runs the command when it is one of this part's: datasources, profile,
// info or properties.
ViewCommand qshost_view_command(HostDriver* driver, HostRequest* record, const std::string& command,
                                const std::string& rest);
