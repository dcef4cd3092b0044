// qshost's windows onto a driver: its dialogs, its profile pages and its
// driver information, shown as text, with the answers taken from the
// console.
#pragma once

#include <string>

#include "qsvm/host.h"

// Makes the console the answerer of every dialog: each dialog is shown as
// text and takes its actions (w32_dialog_act) from standard input, one a
// line; at the end of the input a dialog still open is cancelled.
void qshost_views_init();

// The commands of this part, for the usage text.
extern const char kViewsUsage[];

enum class ViewCommand { NotMine, Done, Failed };

// Runs the command when it is one of this part's: datasources, profile,
// info or properties.
ViewCommand qshost_view_command(HostDriver* driver, HostRequest* record, const std::string& command,
                                const std::string& rest);
