#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <exception>
#include <optional>

class QIODevice;

namespace vpn {

// What an ELF file asks the system to run with it: the dynamic loader the
// kernel starts for a program, and the libraries the loader then maps with
// the folders the file names for them.
struct ElfLinks {
    // PT_INTERP: the loader's path as written; none for a program the kernel
    // runs by itself (a static one) and for most libraries.
    std::optional<QByteArray> interpreter;
    // DT_NEEDED: the libraries it needs, by name (or by path, when the name
    // holds a "/"), in order.
    QByteArrayList needed;
    // DT_RUNPATH and DT_RPATH as written: folders separated by ":", with
    // "$ORIGIN" and the like not yet expanded. The loader ignores the RPATH
    // of a file that has a RUNPATH, so then only runPath is set.
    std::optional<QByteArray> runPath;
    std::optional<QByteArray> rPath;

    friend bool operator==(const ElfLinks&, const ElfLinks&) = default;
};

// Thrown for a file that is not an ELF program or library of this machine's
// byte order, or whose headers cannot be read for certain: cut short,
// pointing outside the file, contradicting themselves, or larger than a
// reader should take in.
class MalformedElf final : public std::exception {
public:
    explicit MalformedElf(QString reason)
        : m_reason(std::move(reason))
    {
    }
    // Why, as a clause: "its program headers lie outside the file".
    const QString& reason() const { return m_reason; }
    const char* what() const noexcept override { return "malformed ELF file"; }

private:
    QString m_reason;
};

// Whether `head`, a file's first bytes, begins with the ELF magic.
bool hasElfMagic(const QByteArray& head);

// The links of the ELF file open for reading in `file` (random access), as
// the kernel and the loader read them: the first PT_INTERP, and the dynamic
// entries found through the loaded segments, since the loader reads them in
// memory. Reads no more than a megabyte, whatever the headers claim. Throws
// MalformedElf.
ElfLinks readElfLinks(QIODevice& file);

} // namespace vpn
