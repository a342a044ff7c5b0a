#pragma once
// Whether this program runs with administrator rights (on POSIX: effective user
// id 0). Used by the shell bridge to warn when administrator mode is asked for
// but not available.

bool isProcessElevated();
