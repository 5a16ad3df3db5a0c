// Fuzzes the reader of an ELF file's links, which reads the headers of the
// provider program, its loader and its libraries: files another program's
// build or package wrote. A file either is refused with MalformedElf or
// reads; what reads keeps within the reader's bounds, and the same bytes
// read again give the same links.
#include "ElfLinks.h"

#include <QBuffer>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool isName(const QByteArray& name, qsizetype limit)
{
    return name.size() <= limit && !name.contains('\0');
}

std::optional<vpn::ElfLinks> linksOf(QByteArray& bytes)
{
    QBuffer file(&bytes);
    check(file.open(QIODevice::ReadOnly));
    try {
        return vpn::readElfLinks(file);
    } catch (const vpn::MalformedElf& malformed) {
        check(!malformed.reason().isEmpty());
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<vpn::ElfLinks> links = linksOf(bytes);
    if (!links)
        return 0;
    check(vpn::hasElfMagic(bytes));
    check(!links->interpreter || (!links->interpreter->isEmpty() && isName(*links->interpreter, PATH_MAX)));
    for (const QByteArray& needed : links->needed)
        check(isName(needed, PATH_MAX));
    check(!(links->runPath && links->rPath));
    check(linksOf(bytes) == links);
    return 0;
}
