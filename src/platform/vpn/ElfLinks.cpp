/*
 * Reads an ELF file's loader path, needed libraries and library folders by following the file's
 * headers the way the kernel and the loader do. readElfLinks checks the identity bytes, then picks
 * the 32-bit or 64-bit record types and hands one BoundedReader to readLinks. readLinks reads the
 * header and program headers, keeps the first PT_INTERP, and collects the PT_LOAD mappings. It
 * then turns the dynamic segment's address and the string table's address into file offsets
 * through those mappings. Every read of one call goes through the same BoundedReader, so all of
 * them share one megabyte, and any shortfall or contradiction throws MalformedElf.
 */
#include "ElfLinks.h"

#include <QIODevice>
#include <QList>
#include <QtEndian>

#include <climits>
#include <cstring>
#include <type_traits>

#include <elf.h>

namespace vpn {

namespace {

// All a reading may take from the file: headers, dynamic entries and names.
constexpr quint64 kMaxReadBytes = 1024 * 1024;
// The kernel refuses a program whose program headers take more.
constexpr quint64 kMaxProgramHeaderBytes = 64 * 1024;
// Far more dynamic entries than a linker writes (a few dozen).
constexpr quint64 kMaxDynamicBytes = 64 * 1024;
// A library's name or path, and a list of folders, at most.
constexpr quint64 kMaxNameBytes = PATH_MAX;
constexpr quint64 kMaxFolderListBytes = 64 * 1024;
// Names are read this much at a time, so a short one costs little.
constexpr quint64 kNameChunkBytes = 256;

// Only files in the host's byte order are accepted, because records are copied byte for byte into
// native structs and no field is ever swapped.
constexpr unsigned char kHostByteOrder =
    Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? ELFDATA2LSB : ELFDATA2MSB;

// Lets readLinks and dynamicNamesOf be written once for both classes, since the 32-bit and 64-bit
// structs use the same field names.
struct Elf32 {
    using Header = Elf32_Ehdr;
    using ProgramHeader = Elf32_Phdr;
    using Dynamic = Elf32_Dyn;
};

struct Elf64 {
    using Header = Elf64_Ehdr;
    using ProgramHeader = Elf64_Phdr;
    using Dynamic = Elf64_Dyn;
};

MalformedElf tooLargeToRead(const char* what)
{
    return MalformedElf(QStringLiteral("reading its %1 would take more than a megabyte").arg(QLatin1String(what)));
}

// Reads parts of the file at given places, each whole or not at all, within
// the file and within kMaxReadBytes in all.
class BoundedReader {
public:
    // A size the device reports as negative counts as zero, so every read of one or more bytes
    // then fails as cut short.
    explicit BoundedReader(QIODevice& file)
        : m_file(file)
        , m_size(quint64(std::max<qint64>(file.size(), 0)))
    {
    }

    quint64 size() const { return m_size; }

    QByteArray bytes(quint64 offset, quint64 count, const char* what)
    {
        // The test is written as count > m_size - offset so that no sum can wrap: on a 100-byte
        // file, offset 10 leaves room for 90, and a count near 2^64 throws instead of wrapping to
        // a small end.
        if (offset > m_size || count > m_size - offset)
            throw MalformedElf(QStringLiteral("the file ends within its %1").arg(QLatin1String(what)));
        // The budget is charged before the seek, so a read that then fails still counts. m_read
        // never passes kMaxReadBytes, so the subtraction cannot underflow.
        if (count > kMaxReadBytes - m_read)
            throw tooLargeToRead(what);
        m_read += count;
        if (!m_file.seek(qint64(offset)))
            throw MalformedElf(QStringLiteral("its %1 cannot be read").arg(QLatin1String(what)));
        const QByteArray read = m_file.read(qint64(count));
        if (quint64(read.size()) != count)
            throw MalformedElf(QStringLiteral("its %1 cannot be read").arg(QLatin1String(what)));
        return read;
    }

    template <typename Record>
    QList<Record> records(quint64 offset, quint64 count, const char* what)
    {
        static_assert(std::is_trivially_copyable_v<Record>);
        // Checked before multiplying so that count * sizeof(Record) cannot overflow into a small
        // byte count that would pass the bounds in bytes().
        if (count > kMaxReadBytes / sizeof(Record))
            throw tooLargeToRead(what);
        const QByteArray raw = bytes(offset, count * sizeof(Record), what);
        // Copying into value-initialised records avoids reading the byte buffer as structs in
        // place. The copy is skipped for zero records because memcpy is undefined on a null
        // pointer even for zero bytes.
        QList<Record> read(qsizetype(count), Record{});
        if (count > 0)
            std::memcpy(read.data(), raw.constData(), size_t(raw.size()));
        return read;
    }

private:
    QIODevice& m_file;
    quint64 m_size;
    quint64 m_read = 0;
};

// The part of a file that a loaded segment maps at an address.
struct Mapping {
    quint64 address;
    quint64 offset;
    quint64 size;
};

// The file offset of `count` bytes at the address `address`, where a loaded
// segment maps them from the file, or nothing.
std::optional<quint64> offsetOf(const QList<Mapping>& mappings, quint64 address, quint64 count)
{
    for (const Mapping& mapping : mappings) {
        // The comparison comes before each subtraction so that nothing wraps, and the range must
        // end within the file-backed size. The first mapping that fits wins. Example: a mapping at
        // address 0x1000, offset 0x200, size 0x300 turns address 0x1100 with 0x100 bytes into
        // offset 0x300.
        if (address >= mapping.address && address - mapping.address <= mapping.size
            && count <= mapping.size - (address - mapping.address))
            return mapping.offset + (address - mapping.address);
    }
    return std::nullopt;
}

// The dynamic entries that name strings, and the string table they index.
struct DynamicNames {
    QList<quint64> needed;
    std::optional<quint64> runPath;
    std::optional<quint64> rPath;
    std::optional<quint64> table;
    std::optional<quint64> tableSize;
};

void setOnce(std::optional<quint64>& field, quint64 value)
{
    // The loader keeps the last of two; which one a file means is unclear.
    if (field)
        throw MalformedElf(QStringLiteral("its dynamic entries name one thing twice"));
    field = value;
}

template <typename Types>
DynamicNames dynamicNamesOf(const QList<typename Types::Dynamic>& entries)
{
    DynamicNames names;
    for (const auto& entry : entries) {
        const quint64 value = entry.d_un.d_val;
        switch (entry.d_tag) {
        // Entries after the first DT_NULL are never looked at. Without a DT_NULL, every entry read
        // is scanned.
        case DT_NULL:
            return names;
        case DT_NEEDED:
            names.needed << value;
            break;
        case DT_RUNPATH:
            setOnce(names.runPath, value);
            break;
        case DT_RPATH:
            setOnce(names.rPath, value);
            break;
        case DT_STRTAB:
            setOnce(names.table, value);
            break;
        case DT_STRSZ:
            setOnce(names.tableSize, value);
            break;
        default:
            break;
        }
    }
    return names;
}

// The string at `index` of the string table at `tableOffset`, read up to its
// NUL a chunk at a time.
QByteArray stringAt(BoundedReader& reader, quint64 tableOffset, quint64 tableSize, quint64 index, quint64 limit)
{
    if (index >= tableSize)
        throw MalformedElf(QStringLiteral("its dynamic entries name a string outside their table"));
    // The room is one byte more than the limit, so that a string exactly limit bytes long still
    // finds its NUL. Example: tableSize 1000, index 990, limit 4096 gives a room of 10 bytes.
    const quint64 room = std::min(tableSize - index, limit + 1);
    QByteArray read;
    while (quint64(read.size()) < room) {
        const quint64 chunk = std::min(kNameChunkBytes, room - quint64(read.size()));
        read += reader.bytes(tableOffset + index + quint64(read.size()), chunk, "dynamic strings");
        // The whole of what has been read is searched after each chunk, so a NUL anywhere in the
        // room ends the string at the first one.
        const qsizetype end = read.indexOf('\0');
        if (end >= 0)
            return read.left(end);
    }
    // No NUL was found within the room. A room larger than the limit means the length limit ran
    // out before the table did.
    if (room > limit)
        throw MalformedElf(QStringLiteral("its dynamic entries name a string too long to be a path"));
    throw MalformedElf(QStringLiteral("its dynamic entries name a string that runs past their table"));
}

template <typename Types>
ElfLinks readLinks(BoundedReader& reader)
{
    using ProgramHeader = typename Types::ProgramHeader;
    // Reading the full header can still fail here for a file that has the magic but is shorter
    // than the header.
    const auto header = reader.records<typename Types::Header>(0, 1, "ELF header").first();
    if (header.e_type != ET_EXEC && header.e_type != ET_DYN)
        throw MalformedElf(QStringLiteral("it is neither a program nor a library"));
    // The entry size must match the struct exactly, because records are copied whole. e_phnum is a
    // 16-bit field, so the product cannot overflow.
    if (header.e_phentsize != sizeof(ProgramHeader) || header.e_phnum == 0
        || header.e_phnum * sizeof(ProgramHeader) > kMaxProgramHeaderBytes)
        throw MalformedElf(QStringLiteral("its program headers are malformed"));
    const QList<ProgramHeader> programHeaders =
        reader.records<ProgramHeader>(header.e_phoff, header.e_phnum, "program headers");

    ElfLinks links;
    QList<Mapping> mappings;
    std::optional<ProgramHeader> dynamic;
    for (const ProgramHeader& segment : programHeaders) {
        switch (segment.p_type) {
        case PT_INTERP:
            // The kernel runs the first one: a name ended by a NUL, within
            // PATH_MAX bytes.
            if (links.interpreter)
                break;
            if (segment.p_filesz < 2 || segment.p_filesz > PATH_MAX)
                throw MalformedElf(QStringLiteral("its loader's name is malformed"));
            // The name is cut at its first NUL only after both checks pass, so an embedded NUL
            // shortens it to the part before.
            links.interpreter = reader.bytes(segment.p_offset, segment.p_filesz, "loader's name");
            if (!links.interpreter->endsWith('\0') || links.interpreter->startsWith('\0'))
                throw MalformedElf(QStringLiteral("its loader's name is malformed"));
            links.interpreter = QByteArray(links.interpreter->constData());
            break;
        case PT_LOAD:
            // Uses p_filesz, because bytes past it exist only in memory as zeros and cannot be
            // read from the file.
            mappings << Mapping{segment.p_vaddr, segment.p_offset, segment.p_filesz};
            break;
        case PT_DYNAMIC:
            if (dynamic)
                throw MalformedElf(QStringLiteral("it has more than one dynamic section"));
            dynamic = segment;
            break;
        default:
            break;
        }
    }
    if (!dynamic)
        return links;

    using Dynamic = typename Types::Dynamic;
    // The division drops a trailing partial entry: a p_filesz of 100 with 16-byte entries yields 6
    // entries.
    const quint64 entryCount = std::min<quint64>(dynamic->p_filesz, kMaxDynamicBytes + 1) / sizeof(Dynamic);
    if (entryCount * sizeof(Dynamic) > kMaxDynamicBytes)
        throw MalformedElf(QStringLiteral("its dynamic entries are too large to read"));
    // The dynamic entries are located by their address, not by p_offset, because the loader reads
    // them from the mapped image.
    const auto dynamicOffset = offsetOf(mappings, dynamic->p_vaddr, entryCount * sizeof(Dynamic));
    if (!dynamicOffset)
        throw MalformedElf(QStringLiteral("its dynamic entries lie outside its loaded segments"));
    const DynamicNames names =
        dynamicNamesOf<Types>(reader.records<Dynamic>(*dynamicOffset, entryCount, "dynamic entries"));
    // A file that names no strings needs no string table, so a missing table is an error only
    // after this point.
    if (names.needed.isEmpty() && !names.runPath && !names.rPath)
        return links;
    if (!names.table || !names.tableSize)
        throw MalformedElf(QStringLiteral("its dynamic entries name strings without a string table"));
    // The whole table must lie in the file bytes of one loaded segment, which bounds every later
    // stringAt read by tableSize.
    const auto tableOffset = offsetOf(mappings, *names.table, *names.tableSize);
    if (!tableOffset)
        throw MalformedElf(QStringLiteral("its dynamic strings lie outside its loaded segments"));
    const auto string = [&](quint64 index, quint64 limit) {
        return stringAt(reader, *tableOffset, *names.tableSize, index, limit);
    };
    // Each name may take up to PATH_MAX bytes, and all of these reads draw on the reader's one
    // shared megabyte.
    for (const quint64 name : names.needed)
        links.needed << string(name, kMaxNameBytes);
    if (names.runPath)
        links.runPath = string(*names.runPath, kMaxFolderListBytes);
    else if (names.rPath)
        links.rPath = string(*names.rPath, kMaxFolderListBytes);
    return links;
}

} // namespace

bool hasElfMagic(const QByteArray& head)
{
    // Compares only the SELFMAG magic bytes, so a head shorter than that never matches.
    return head.startsWith(QByteArrayView(ELFMAG, SELFMAG));
}

ElfLinks readElfLinks(QIODevice& file)
{
    BoundedReader reader(file);
    // At most EI_NIDENT bytes are read, so a file shorter than that is first tested for the magic
    // and reported as not ELF rather than as cut short.
    const QByteArray identity = reader.bytes(0, std::min<quint64>(EI_NIDENT, reader.size()), "ELF header");
    if (!hasElfMagic(identity))
        throw MalformedElf(QStringLiteral("it is not an ELF file"));
    if (identity.size() < EI_NIDENT || identity[EI_VERSION] != EV_CURRENT)
        throw MalformedElf(QStringLiteral("its ELF header is malformed"));
    if (identity[EI_DATA] != char(kHostByteOrder))
        throw MalformedElf(QStringLiteral("it is not in this machine's byte order"));
    switch (identity[EI_CLASS]) {
    case ELFCLASS32:
        return readLinks<Elf32>(reader);
    case ELFCLASS64:
        return readLinks<Elf64>(reader);
    default:
        throw MalformedElf(QStringLiteral("its ELF header is malformed"));
    }
}

} // namespace vpn
