// Fuzzes what reaches the VPN layer from outside the process: the frames a
// provider (or anything else listening on its socket path) sends, and the
// entries of the configuration store file, which other programs may write.
#include "ConfigurationStore.h"
#include "ProviderWire.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

QList<QJsonObject> framesOf(const QList<QByteArray>& chunks, bool& intact)
{
    vpn::wire::FrameReader reader;
    QList<QJsonObject> frames;
    intact = true;
    for (const QByteArray& chunk : chunks)
        intact = reader.feed(chunk, frames) && intact;
    return frames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    // The same stream read whole or in two pieces gives the same frames.
    bool wholeIntact = false;
    bool splitIntact = false;
    const QList<QJsonObject> whole = framesOf({bytes}, wholeIntact);
    const QList<QJsonObject> split = framesOf({bytes.left(bytes.size() / 2), bytes.mid(bytes.size() / 2)}, splitIntact);
    check(wholeIntact == splitIntact);
    check(whole == split);
    for (const QJsonObject& frame : whole) {
        vpn::wire::frameData(frame);
        vpn::wire::statusFromName(frame.value(QStringLiteral("status")).toString());
    }

    // A store entry that reads writes back to itself.
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isObject()) {
        if (const auto entry = vpn::ConfigurationStore::fromJson(document.object()))
            check(vpn::ConfigurationStore::fromJson(vpn::ConfigurationStore::toJson(*entry)) == entry);
    }
    return 0;
}
