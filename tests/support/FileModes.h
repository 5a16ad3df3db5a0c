#pragma once

// Makes file modes bind the calling thread as they bind an ordinary user.
// Run as root, it drops the capabilities that override them
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) from the thread's effective,
// permitted and inheritable sets for good; threads started later inherit
// that. Call it before the test starts any thread that touches files.
// Returns whether modes now apply, found by trying to read a file of mode
// 000: false where neither a user without those capabilities nor dropping
// them is possible.
bool makeFileModesApply();
