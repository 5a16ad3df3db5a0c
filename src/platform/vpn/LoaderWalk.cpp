#include "LoaderWalk.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>

#include <array>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/auxv.h>
#include <sys/stat.h>

namespace vpn {

namespace {

using Subject = TrustWalk::Subject;

// The names of the capability subfolders the loader of glibc 2.36 looks in
// under each search folder, in the order they nest ("tls/haswell/avx512_1/
// x86_64" and each shorter chain of them): "tls", the platform's names and
// the capabilities' names of x86 machines. The machine's own platform name
// (AT_PLATFORM) is looked for besides.
constexpr std::array kCapabilityNames{"tls",  "haswell", "xeon_phi", "i686", "i586", "i486",
                                      "i386", "avx512_1", "sse2",    "x86_64"};

// Whether `c` may continue a name such as "ORIGIN" after a "$".
bool continuesName(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Whether `name` is one a library is asked for by: ".so" ends it or is
// followed by a ".", as in "libm.so.6".
bool looksLikeLibrary(const QString& name)
{
    static const QRegularExpression libraryName(QStringLiteral("\\.so(\\.|$)"));
    return name.contains(libraryName);
}

bool isRegularFile(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

LoaderWalk::LoaderWalk(TrustWalk& walk)
    : m_walk(walk)
{
}

void LoaderWalk::walkLibraries(Subject subject, const QString& path, const ElfLinks& links)
{
    // Breadth first, as the loader maps them: a library is walked once for
    // each path it is found at (its "$ORIGIN" goes with the path), with the
    // RPATH folders of the first file that needed it there.
    QList<Mapped> pending{Mapped{subject, path, links, {}}};
    while (!pending.isEmpty()) {
        const Mapped file = pending.takeFirst();
        const QStringList runPath = file.links.runPath ? searchFolders(file, *file.links.runPath) : QStringList();
        const QStringList rPath = file.links.rPath ? searchFolders(file, *file.links.rPath) : QStringList();
        const QStringList inherited = rPath + file.inheritedFolders;
        const QStringList& searched = file.links.runPath ? runPath : inherited;
        for (const QByteArray& name : file.links.needed) {
            for (const QString& candidate : candidates(name, searched))
                walkLibrary(candidate, Lookup::needed, inherited, pending);
        }
        // rPath is empty beside a RUNPATH, which makes the loader ignore it.
        walkFolderLibraries(rPath, inherited, pending);
    }
}

// Walks the library the loader may find at `candidate`, and adds it to
// `pending` to have what it names walked in turn, searching `inherited`
// after its own RPATH.
void LoaderWalk::walkLibrary(const QString& candidate, Lookup lookup, const QStringList& inherited,
                             QList<Mapped>& pending)
{
    if (m_walked.contains(candidate))
        return;
    const std::optional<QString> library = m_walk.realPathIfThere(Subject::library, candidate);
    // A library file of a folder is one the loader may find, but only a
    // regular ELF file is one it maps: it stops at anything else it finds
    // for a name, which is refused where a file needs that name.
    if (lookup == Lookup::listed && library && !isRegularFile(*library))
        return;
    // One this user may not read, the loader cannot map either.
    const std::unique_ptr<QFile> opened = library ? m_walk.openRegularFile(Subject::library, *library) : nullptr;
    if (lookup == Lookup::listed && opened && !hasElfMagic(opened->read(4)))
        return;
    m_walked.insert(candidate);
    if (opened)
        pending << Mapped{Subject::library, candidate, m_walk.linksOf(Subject::library, *library, *opened), inherited};
}

// Walks every library file in the real search folders `rPath` of an RPATH,
// and in their capability subfolders: the loader looks there for whatever
// the files it maps after the one naming them need, whether this walk reads
// those files or not.
void LoaderWalk::walkFolderLibraries(const QStringList& rPath, const QStringList& inherited,
                                     QList<Mapped>& pending)
{
    for (const QString& folder : rPath) {
        for (const QString& libraryFolder : libraryFoldersIn(folder)) {
            if (m_listed.contains(libraryFolder))
                continue;
            m_listed.insert(libraryFolder);
            for (const QString& library : libraryFilesIn(libraryFolder))
                walkLibrary(library, Lookup::listed, inherited, pending);
        }
    }
}

// The paths of the library files in the real folder `folder`, in the order
// of their names. Refuses a folder that cannot be listed, or that others may
// add names to: what it will hold cannot be known.
QStringList LoaderWalk::libraryFilesIn(const QString& folder)
{
    m_walk.refuseIfOthersMayAdd(Subject::libraryFolder, folder);
    DIR* const listing = ::opendir(QFile::encodeName(folder).constData());
    const auto cannotList = [&](int error) {
        m_walk.refuse(Subject::libraryFolder, folder,
                      QStringLiteral("cannot be listed (%1)").arg(QString::fromLocal8Bit(std::strerror(error))));
    };
    if (!listing)
        cannotList(errno);
    const auto close = qScopeGuard([listing] { ::closedir(listing); });
    QStringList names;
    for (;;) {
        errno = 0;
        const dirent* const entry = ::readdir(listing);
        if (!entry)
            break;
        const QString name = QFile::decodeName(entry->d_name);
        if (looksLikeLibrary(name))
            names << name;
    }
    if (errno != 0)
        cannotList(errno);
    names.sort();
    QStringList paths;
    for (const QString& name : std::as_const(names))
        paths << childPath(folder, name);
    return paths;
}

// The real paths of the folders `folderList` names that are there, each
// walked once it is expanded for `file`.
QStringList LoaderWalk::searchFolders(const Mapped& file, const QByteArray& folderList)
{
    QStringList folders;
    for (const QByteArray& entry : folderList.split(':')) {
        const QString folder = expanded(file, QFile::decodeName(entry));
        auto known = m_folders.find(folder);
        if (known == m_folders.end())
            known = m_folders.emplace(folder, m_walk.realPathIfThere(Subject::libraryFolder, folder)).first;
        if (known->second && !folders.contains(*known->second))
            folders << *known->second;
    }
    return folders;
}

// The absolute folder that the folder entry `entry` of `file` names.
QString LoaderWalk::expanded(const Mapped& file, const QString& entry) const
{
    const QString origin = parentPath(file.path);
    QString folder;
    for (qsizetype at = 0; at < entry.size();) {
        const QStringView rest = QStringView(entry).mid(at);
        if (!rest.startsWith(QLatin1Char('$'))) {
            folder += rest.front();
            ++at;
        } else if (rest.startsWith(u"${ORIGIN}")) {
            folder += origin;
            at += 9;
        } else if (rest.startsWith(u"$ORIGIN") && (rest.size() == 7 || !continuesName(rest[7]))) {
            folder += origin;
            at += 7;
        } else {
            m_walk.refuse(file.subject, file.path,
                          QStringLiteral("names the library folder \"%1\", which the check cannot expand").arg(entry));
        }
    }
    return pathFromRoot(folder);
}

// The paths the loader tries for the library `name`: the name itself when it
// holds a "/", or the name in each folder the loader looks in for each of
// the real folders `searched`.
QStringList LoaderWalk::candidates(const QByteArray& name, const QStringList& searched)
{
    const QString written = QFile::decodeName(name);
    if (written.contains(QLatin1Char('/')))
        return {pathFromRoot(written)};
    QStringList paths;
    for (const QString& folder : searched) {
        for (const QString& libraryFolder : libraryFoldersIn(folder))
            paths << childPath(libraryFolder, written);
    }
    return paths;
}

// The folders the loader looks in for the real search folder `folder`: its
// capability subfolders that are there, then the folder itself. Each
// subfolder of "glibc-hwcaps" counts, whatever machine it is named for.
const QStringList& LoaderWalk::libraryFoldersIn(const QString& folder)
{
    const auto known = m_libraryFolders.find(folder);
    if (known != m_libraryFolders.end())
        return known->second;
    QStringList found;
    const QString hwcaps = childPath(folder, QStringLiteral("glibc-hwcaps"));
    if (const auto levels = m_walk.realPathIfThere(Subject::libraryFolder, hwcaps)) {
        const QStringList names =
            QDir(*levels).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            if (const auto level = m_walk.realPathIfThere(Subject::libraryFolder, childPath(*levels, name)))
                found << *level;
        }
    }
    addCapabilityChains(folder, 0, found);
    found << folder;
    return m_libraryFolders.emplace(folder, found).first->second;
}

// Adds to `found` the capability subfolders of `folder` that are there,
// named from kCapabilityNames[firstName] on or for the machine's platform,
// and those nested in them.
void LoaderWalk::addCapabilityChains(const QString& folder, qsizetype firstName, QStringList& found)
{
    QStringList names;
    for (qsizetype at = firstName; at < qsizetype(kCapabilityNames.size()); ++at)
        names << QString::fromLatin1(kCapabilityNames[size_t(at)]);
    const char* const platform = reinterpret_cast<const char*>(::getauxval(AT_PLATFORM));
    if (firstName == 0 && platform && !names.contains(QString::fromLatin1(platform)))
        names << QString::fromLatin1(platform);
    for (qsizetype at = 0; at < names.size(); ++at) {
        const auto subfolder = m_walk.realPathIfThere(Subject::libraryFolder, childPath(folder, names[at]));
        if (!subfolder)
            continue;
        found << *subfolder;
        addCapabilityChains(*subfolder, firstName + at + 1, found);
    }
}

} // namespace vpn
