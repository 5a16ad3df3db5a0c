#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QThread;

// A scripted HTTP/1.1 server on 127.0.0.1 standing in for the service backend
// (and for the IP-echo services). It runs on a thread of its own, so it keeps
// answering while a test blocks the main thread, and logs every request it
// receives in arrival order.
class FakeBackend {
public:
    using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

    // What the server does with a request.
    enum class Action {
        respond,          // send the reply
        dropBeforeReply,  // close the connection without sending a byte
        dropMidReply,     // send the status line, headers and half the body, then close
        hang,             // keep the connection open and never answer
    };

    struct Reply {
        int status = 200;
        QByteArray body;
        HeaderList headers;  // Content-Length is always added
        std::chrono::milliseconds delay{0};
        Action action = Action::respond;

        static Reply json(const QByteArray& body, int status = 200);
        static Reply json(const QJsonObject& body, int status = 200);
        static Reply text(const QByteArray& body, int status = 200);
        static Reply withAction(Action action);
    };

    struct Request {
        QByteArray method;
        QByteArray target;  // path with query, as sent
        HeaderList headers;
        QByteArray body;

        QByteArray path() const;                   // target without the query
        std::optional<QByteArray> header(const QByteArray& name) const;  // any letter case
        QJsonObject jsonBody() const;               // empty when the body is not an object
    };

    // Answers requests no script covers; runs on the server's thread.
    using Handler = std::function<Reply(const Request&)>;

    // Listens on the given port, or on one the system picks when it is 0.
    explicit FakeBackend(quint16 port = 0);
    ~FakeBackend();
    FakeBackend(const FakeBackend&) = delete;
    FakeBackend& operator=(const FakeBackend&) = delete;

    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QUrl baseUrl() const;  // http://127.0.0.1:<port>
    QUrl url(const QString& pathAndQuery) const;

    // Replies for requests whose path (without query) is `path`, used in order;
    // the last one keeps answering once the others are used up.
    void setReplies(const QByteArray& path, QList<Reply> replies);
    void setReply(const QByteArray& path, Reply reply) { setReplies(path, {std::move(reply)}); }
    // Replaces the default 404 for unscripted paths.
    void setHandler(Handler handler);

    QList<Request> requests() const;
    qsizetype requestCount() const;
    qsizetype connectionCount() const;
    void clearRequests();

private:
    class Worker;
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    QThread* m_thread = nullptr;
    Worker* m_worker = nullptr;
    quint16 m_port = 0;
};
