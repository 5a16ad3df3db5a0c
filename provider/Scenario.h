#pragma once

#include <QString>

#include <chrono>
#include <optional>

// What the stand-in provider does, read from the scenario file named in its
// registry entry. Every key is optional; durations are in milliseconds and are
// multiplied by the provider's time scale when used.
//
//   "refuse":          text   refuse every start with this reason
//   "startDelayMs":    number wait this long before answering a start
//   "connectAfterMs":  number from the accepted start to connected with a
//                             handshake (default 0); null: stay connecting
//   "reassertAfterMs": number after connecting, reassert for "reassertForMs"
//                             (default 100), then be connected again
//   "dropAfterMs":     number after connecting, drop: report disconnected and exit
//   "crashAfterMs":    number after the accepted start, exit at once without a word
//   "stopDelayMs":     number time spent disconnecting after a stop (default 0)
//   "stats":           text   reply to {"action":"status"}: "growing" (default;
//                             figures that grow with every reply), "noData",
//                             "invalidJson", "notOk" or "silent" (never answers)
//   "lifetimeMs":      number exit after this long from launch whatever the
//                             phase (a safety net so that a test that dies
//                             leaves no provider behind)
//   "log":             text   file that gets one line per request received:
//                             "start", "stop" or "message <base64 of the bytes>"
struct Scenario {
    enum class Stats { growing, noData, invalidJson, notOk, silent };

    std::optional<QString> refuse;
    std::chrono::milliseconds startDelay{0};
    std::optional<std::chrono::milliseconds> connectAfter = std::chrono::milliseconds(0);
    std::optional<std::chrono::milliseconds> reassertAfter;
    std::chrono::milliseconds reassertFor{100};
    std::optional<std::chrono::milliseconds> dropAfter;
    std::optional<std::chrono::milliseconds> crashAfter;
    std::chrono::milliseconds stopDelay{0};
    std::optional<std::chrono::milliseconds> lifetime;
    Stats stats = Stats::growing;
    std::optional<QString> logPath;

    // Reads a scenario file. Throws std::runtime_error naming the fault.
    static Scenario fromFile(const QString& path);
};
