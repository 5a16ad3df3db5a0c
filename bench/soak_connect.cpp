// Connects and disconnects the whole client over and over on the end-to-end
// rig (loopback backend, file-backed VPN layer, a stand-in provider process
// per connect, time sped up) and reports the heap in use along the way, so
// that memory which grows with every connect shows. Run by hand:
//
//   soak_connect [cycles=1000] [speed-up=200]
//
// The heap is read with mallinfo2() after the event loop has settled; the
// rig's own request logs are cleared every cycle so that only the client's
// memory is measured. A connect that fails is reported and counted, and the
// cycle goes on with the disconnect. Exits non-zero when more than one in a
// hundred connects failed or the heap after the last cycle lies more than
// 256 KiB above that after the second tenth (the first tenth warms up caches
// and pools).

#include "EndToEndRig.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>

namespace {

qint64 heapInUse()
{
    return qint64(mallinfo2().uordblks);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 1000;
    const double speedUp = argc > 2 ? std::atof(argv[2]) : 200.0;
    if (cycles < 10 || speedUp <= 0) {
        std::fprintf(stderr, "usage: soak_connect [cycles>=10] [speed-up>0]\n");
        return 2;
    }

    EndToEndRig rig(speedUp);
    rig.installProvider({{"connectAfterMs", 2000}});
    rig.signIn();
    ClientViewModel& client = rig.startClient();
    rig.run(client.refreshOptions());

    const int tenth = cycles / 10;
    qint64 warmHeap = 0;
    int failures = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        rig.run(client.connect());
        if (!client.tunnelStatus().connected) {
            ++failures;
            std::fprintf(stderr, "cycle %d: connect failed: %s\n", cycle,
                         qPrintable(client.lastError().value_or(QStringLiteral("?"))));
        }
        rig.run(client.disconnect());
        if (!EndToEndRig::waitUntil([&] { return rig.runningProviders().isEmpty(); })) {
            std::fprintf(stderr, "cycle %d: the provider did not stop\n", cycle);
            return 1;
        }
        rig.backend().clearRequests();
        rig.echo().clearRequests();
        EndToEndRig::waitUntil([] { return false; }, std::chrono::milliseconds(5));

        if (cycle % tenth == 0) {
            const qint64 heap = heapInUse();
            std::printf("cycle %5d  heap in use %8lld bytes  %6.1f s  %d failed\n", cycle,
                        static_cast<long long>(heap), double(elapsed.elapsed()) / 1000.0, failures);
            std::fflush(stdout);
            if (cycle == 2 * tenth)
                warmHeap = heap;
            if (cycle == cycles) {
                const qint64 growth = heap - warmHeap;
                std::printf("growth from cycle %d to %d: %lld bytes (%.1f bytes per cycle)\n", 2 * tenth, cycles,
                            static_cast<long long>(growth), double(growth) / double(cycles - 2 * tenth));
                return growth > 256 * 1024 || failures * 100 > cycles ? 1 : 0;
            }
        }
    }
    return 0;
}
