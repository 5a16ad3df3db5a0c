// Feeds arbitrary bytes, read as UTF-8 text, to the tunnel configuration
// parser. The parser either fails with WireGuardConfigAdapterError or yields
// parameters whose wg-quick text has one line per written value (no value can
// add or break a line) and whose JSON form reads back to equal parameters.
//
// Each input is tried as it is and, to reach past the section and value
// checks, spliced into a complete configuration: the first byte picks where
// the rest goes (interface lines, peer lines, or the endpoint value).

#include "Json.h"
#include "WireGuardConfigAdapter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const QString kInterface = QStringLiteral("[Interface]\nAddress = 10.8.0.2/32\nPrivateKey = cHJpdmF0ZQ==\n"
                                          "DNS = 9.9.9.9, 1.0.0.1\nJc = 4\nH1 = 1\nI1 = <b 0xab>\n");
const QString kPeer = QStringLiteral("[Peer]\nPublicKey = c2VydmVy\nPresharedKey = cHNr\n"
                                     "AllowedIPs = 0.0.0.0/0, ::/0\nPersistentKeepalive = 25\n");

[[noreturn]] void fail(const char* what)
{
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
}

qsizetype writtenOptionalLines(const WGConfigPayload& p)
{
    qsizetype count = 0;
    for (const auto* value : {&p.H1, &p.H2, &p.H3, &p.H4, &p.Jc, &p.Jmin, &p.Jmax, &p.S1, &p.S2, &p.S3, &p.S4,
                              &p.I1, &p.I2, &p.I3, &p.I4, &p.I5, &p.presharedKey}) {
        if (*value && !(*value)->isEmpty())
            ++count;
    }
    return count;
}

void check(const QString& text, const SplitTunnelSettings& splitTunnel)
{
    WGConfigPayload payload;
    try {
        payload = WireGuardConfigAdapter::payload(text, splitTunnel);
    } catch (const WireGuardConfigAdapterError& error) {
        if (error.description().isEmpty())
            fail("empty error description");
        return;
    }
    if (payload.clientIP.isEmpty() || payload.clientPrivateKey.isEmpty() || payload.serverPublicKey.isEmpty())
        fail("a required value is empty");

    const QString wgQuick = payload.wgQuickConfig();
    if (wgQuick.count(u'\n') != 9 + writtenOptionalLines(payload) || wgQuick.endsWith(u'\n'))
        fail("wg-quick line count");

    const QByteArray json = payload.toJson();
    try {
        if (!(WGConfigPayload::fromJson(json) == payload))
            fail("JSON round trip changed the parameters");
    } catch (const JsonDecodingError&) {
        fail("JSON form does not read back");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    check(QString::fromUtf8(bytes), SplitTunnelSettings::disabled());
    if (size == 0)
        return 0;

    const QString rest = QString::fromUtf8(bytes.mid(1));
    const SplitTunnelSettings splitTunnel{SplitTunnelMode(data[0] % 3), {QStringLiteral("a.example"), rest}};
    switch (data[0] % 3) {
    case 0:
        check(kInterface + rest + u'\n' + kPeer + QStringLiteral("Endpoint = 203.0.113.5:51820\n"), splitTunnel);
        break;
    case 1:
        check(kInterface + kPeer + QStringLiteral("Endpoint = 203.0.113.5:51820\n") + rest, splitTunnel);
        break;
    default:
        check(kInterface + kPeer + QStringLiteral("Endpoint = ") + rest, splitTunnel);
        break;
    }
    return 0;
}
