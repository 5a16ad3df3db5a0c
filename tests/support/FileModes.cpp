/*
 * Makes file permission bits bind the test process by dropping the two capabilities that bypass
 * them, then checks with a probe file.
 */
#include "FileModes.h"

#include <QFile>
#include <QTemporaryDir>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

void dropFileModeOverrides()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, sets) != 0)
        return;
    // Each is cleared from the effective, permitted and inheritable sets, so the process cannot
    // raise it again; a failed capget changes nothing.
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        __user_cap_data_struct& set = sets[CAP_TO_INDEX(capability)];
        set.effective &= ~CAP_TO_MASK(capability);
        set.permitted &= ~CAP_TO_MASK(capability);
        set.inheritable &= ~CAP_TO_MASK(capability);
    }
    ::syscall(SYS_capset, &header, sets);
}

} // namespace

bool makeFileModesApply()
{
    dropFileModeOverrides();
    QTemporaryDir directory;
    QFile probe(directory.filePath(QStringLiteral("probe")));
    if (!probe.open(QIODevice::WriteOnly))
        return false;
    probe.close();
    probe.setPermissions(QFileDevice::Permissions());
    // True only when a file with no permission bits cannot be opened for reading, whatever capset
    // did.
    return !probe.open(QIODevice::ReadOnly);
}
