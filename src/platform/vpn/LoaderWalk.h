#pragma once

#include "ElfLinks.h"
#include "TrustWalk.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace vpn {

// Walks, with a TrustWalk, what the dynamic loader maps for an ELF program
// from the folders the program names: every folder of its DT_RUNPATH or
// DT_RPATH, and every library of a name it needs that the loader would take
// from those folders, with that library's own folders and libraries in turn.
// Whoever could change one of them would decide what runs in the provider.
//
// The loader looks for a library of a name in the folders of the file that
// needs it: those of its RUNPATH, or when it has none, those of its RPATH and
// then the RPATHs of the files that led to it, up to the program. In each
// folder it looks in the subfolders for the machine's capabilities first
// ("glibc-hwcaps/x86-64-v3", "tls/haswell"). Every library found there is
// walked, not just the first, since the loader passes over one it cannot use
// (another machine's) for the next. A folder entry may hold "$ORIGIN", the
// folder of the file that names it; an empty or relative entry is taken
// from "/", where the provider is started. An entry the walk cannot expand
// ("$LIB", "$PLATFORM") is refused.
//
// A library the loader finds elsewhere (through LD_LIBRARY_PATH, which the
// user sets, its cache or the system's folders) is not walked, and neither
// are the libraries such a library needs. Those needs are looked for in the
// RPATHs that led to it all the same, so every library file in the folders
// of an RPATH that counts (a name holding ".so" as a word, as library names
// do) is walked, whoever asks for it, and such a folder others may add names
// to is refused.
class LoaderWalk {
public:
    explicit LoaderWalk(TrustWalk& walk);

    // Walks what the loader maps for the ELF file of `subject` found at the
    // real path `path`, whose links are `links`. Throws the VpnError of the
    // first folder or library that does not pass.
    void walkLibraries(TrustWalk::Subject subject, const QString& path, const ElfLinks& links);

private:
    // A file the loader maps: the path the loader knows it by, whose folder
    // is its "$ORIGIN", its links, and the RPATH folders of the files that
    // led to it, which it searches after its own where it has no RUNPATH.
    struct Mapped {
        TrustWalk::Subject subject;
        QString path;
        ElfLinks links;
        QStringList inheritedFolders;
    };

    // How the walk came to a library's path: by a name a file needs, or as
    // a library file in a folder of an RPATH.
    enum class Lookup { needed, listed };

    void walkLibrary(const QString& candidate, Lookup lookup, const QStringList& inherited, QList<Mapped>& pending);
    void walkFolderLibraries(const QStringList& rPath, const QStringList& inherited, QList<Mapped>& pending);
    QStringList libraryFilesIn(const QString& folder);
    QStringList searchFolders(const Mapped& file, const QByteArray& folderList);
    QString expanded(const Mapped& file, const QString& entry) const;
    QStringList candidates(const QByteArray& name, const QStringList& searched);
    const QStringList& libraryFoldersIn(const QString& folder);
    void addCapabilityChains(const QString& folder, qsizetype firstName, QStringList& found);

    TrustWalk& m_walk;
    // Each folder entry as expanded, with its real path once it passed, or
    // nothing where it leads nowhere.
    std::map<QString, std::optional<QString>> m_folders;
    // The folders the loader looks in for a search folder, by its real path.
    std::map<QString, QStringList> m_libraryFolders;
    // The paths the libraries walked so far were found at: each is a real
    // search folder and a name, or a path a file names, so there are only
    // as many as the files name and the folders of RPATHs hold.
    QSet<QString> m_walked;
    // The real search folders whose library files were walked.
    QSet<QString> m_listed;
};

} // namespace vpn
