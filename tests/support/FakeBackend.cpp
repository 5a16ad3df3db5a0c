/*
 * Runs a scripted HTTP/1.1 server on a thread of its own. There, a Worker accepts localhost
 * connections, and each Connection buffers bytes, splits complete requests off with takeRequest
 * and asks Shared::replyFor for the reply. replyFor logs the request and chooses a scripted reply
 * or the handler. The test thread reaches the same Shared state through FakeBackend's setters and
 * accessors, each under Shared's mutex. A reply can be delayed, cut before or in mid-body, or
 * never sent. Construction blocks until the listener is bound.
 */
#include "FakeBackend.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <functional>

namespace {

// Codes not listed get the generic phrase "Status", because only the number matters to clients.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// The first header whose name matches in any letter case wins.
std::optional<QByteArray> findHeader(const FakeBackend::HeaderList& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

// Splits one complete request off the front of buffer; nullopt while the
// request (head or body) is still incomplete.
std::optional<FakeBackend::Request> takeRequest(QByteArray& buffer)
{
    // The head ends at the first blank line. Head lines are split on '\n', and the '\r' is chopped
    // from each below.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    FakeBackend::Request request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        // Lines with no colon, or with an empty name, are skipped.
        if (colon <= 0)
            continue;
        request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    // A missing or non-numeric Content-Length counts as 0. For example, a 100-byte head with
    // Content-Length 20 needs 124 bytes. A shorter buffer returns nullopt and stays untouched.
    const qsizetype bodyLength = findHeader(request.headers, "Content-Length").value_or("0").toLongLong();
    const qsizetype total = headEnd + 4 + bodyLength;
    if (buffer.size() < total)
        return std::nullopt;
    request.body = buffer.mid(headEnd + 4, bodyLength);
    // Only this request's bytes are removed, so a pipelined next request stays buffered.
    buffer.remove(0, total);
    return request;
}

QByteArray responseHead(const FakeBackend::Reply& reply, qsizetype contentLength)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    // Content-Length comes from the argument, which dropMidReply sets larger than what it sends.
    head += "Content-Length: " + QByteArray::number(contentLength) + "\r\n\r\n";
    return head;
}

} // namespace

struct FakeBackend::Shared {
    mutable QMutex mutex;
    QHash<QByteArray, QList<Reply>> scripts;
    Handler handler;
    QList<Request> log;
    qsizetype connections = 0;

    Reply replyFor(const Request& request)
    {
        QMutexLocker lock(&mutex);
        log.append(request);
        auto it = scripts.find(request.path());
        // A script with more than one reply left consumes its first one. The last reply stays and
        // answers every later request, while an empty list falls through to the handler.
        if (it != scripts.end() && !it->isEmpty())
            return it->size() > 1 ? it->takeFirst() : it->first();
        // The handler is copied under the lock and called without it, so a slow handler does not
        // block the test thread's accessors. A setHandler() during a call affects only later
        // requests.
        Handler current = handler;
        lock.unlock();
        if (current)
            return current(request);
        return Reply::text("no reply scripted for this path", 404);
    }
};

namespace {

// One client connection on the server thread. Requests are answered one at
// a time, in order, as an HTTP/1.1 client expects on a kept-alive connection.
class Connection final : public QObject {
public:
    using Dispatch = std::function<FakeBackend::Reply(const FakeBackend::Request&)>;

    Connection(QTcpSocket* socket, Dispatch dispatch, QObject* parent)
        : QObject(parent)
        , m_socket(socket)
        , m_dispatch(std::move(dispatch))
    {
        // The socket becomes this object's child, so deleteLater on disconnect frees both.
        // Connections still open go with their parent Worker.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &Connection::readRequests);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }

private:
    void readRequests()
    {
        // While a reply is pending, new bytes stay in the socket, and perform() comes back for
        // them.
        if (m_busy)
            return;
        m_buffer += m_socket->readAll();
        std::optional<FakeBackend::Request> request = takeRequest(m_buffer);
        if (!request)
            return;
        // Only one request is handled per call. Even a zero delay goes through the event loop, and
        // the reply is captured by value.
        m_busy = true;
        const FakeBackend::Reply reply = m_dispatch(*request);
        QTimer::singleShot(reply.delay, this, [this, reply] { perform(reply); });
    }

    void perform(const FakeBackend::Reply& reply)
    {
        switch (reply.action) {
        // hang leaves m_busy set, so later requests on this connection are never answered.
        case FakeBackend::Action::hang:
            return;
        case FakeBackend::Action::dropBeforeReply:
            m_socket->disconnectFromHost();
            return;
        case FakeBackend::Action::dropMidReply:
            // Promise more body than is sent, so the reply is cut short.
            m_socket->write(responseHead(reply, reply.body.size() + 16));
            m_socket->write(reply.body.left(reply.body.size() / 2));
            m_socket->disconnectFromHost();
            return;
        case FakeBackend::Action::respond:
            break;
        }
        m_socket->write(responseHead(reply, reply.body.size()) + reply.body);
        m_busy = false;
        // readyRead will not fire again for bytes that arrived while busy, or for a pipelined
        // request already buffered, so the next read is scheduled here.
        if (!m_buffer.isEmpty() || m_socket->bytesAvailable() > 0)
            QTimer::singleShot(0, this, &Connection::readRequests);
    }

    QTcpSocket* m_socket;
    Dispatch m_dispatch;
    QByteArray m_buffer;
    bool m_busy = false;
};

} // namespace

// Lives on the server thread; owns the listening socket and every connection.
class FakeBackend::Worker final : public QObject {
public:
    explicit Worker(std::shared_ptr<Shared> shared)
        : m_shared(std::move(shared))
    {
    }

    // The server binds to localhost only. Port 0 lets the system pick one, which serverPort()
    // reports, and 0 is returned on failure for isListening().
    quint16 listen(quint16 port)
    {
        m_server = new QTcpServer(this);
        if (!m_server->listen(QHostAddress::LocalHost, port))
            return 0;
        connect(m_server, &QTcpServer::newConnection, this, &Worker::acceptConnections);
        return m_server->serverPort();
    }

private:
    void acceptConnections()
    {
        // All pending connections are drained on each signal. The count is kept under the mutex
        // because the test thread reads it.
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            {
                QMutexLocker lock(&m_shared->mutex);
                ++m_shared->connections;
            }
            // Each dispatch lambda holds its own reference to Shared.
            const std::shared_ptr<Shared> shared = m_shared;
            new Connection(socket, [shared](const Request& request) { return shared->replyFor(request); }, this);
        }
    }

    std::shared_ptr<Shared> m_shared;
    QTcpServer* m_server = nullptr;
};

FakeBackend::Reply FakeBackend::Reply::json(const QByteArray& body, int status)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    reply.headers = {{"Content-Type", "application/json"}};
    return reply;
}

FakeBackend::Reply FakeBackend::Reply::json(const QJsonObject& body, int status)
{
    return json(QJsonDocument(body).toJson(QJsonDocument::Compact), status);
}

FakeBackend::Reply FakeBackend::Reply::text(const QByteArray& body, int status)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    reply.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    return reply;
}

// The status stays 200 and no headers are set. The small body gives dropMidReply something to cut
// in half.
FakeBackend::Reply FakeBackend::Reply::withAction(Action action)
{
    Reply reply;
    reply.action = action;
    reply.body = R"({"ok":true})";
    return reply;
}

// Scripts are keyed by this path, so a query never changes which script answers.
QByteArray FakeBackend::Request::path() const
{
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

std::optional<QByteArray> FakeBackend::Request::header(const QByteArray& name) const
{
    return findHeader(headers, name);
}

QJsonObject FakeBackend::Request::jsonBody() const
{
    // Invalid JSON or a non-object body yields an empty object.
    return QJsonDocument::fromJson(body).object();
}

FakeBackend::FakeBackend(quint16 port)
    : m_shared(std::make_shared<Shared>())
    , m_thread(new QThread)
    , m_worker(new Worker(m_shared))
{
    m_thread->setObjectName(QStringLiteral("FakeBackend"));
    m_worker->moveToThread(m_thread);
    m_thread->start();
    Worker* worker = m_worker;
    quint16 bound = 0;
    // BlockingQueuedConnection runs listen() on the server thread and waits for it, so capturing
    // `bound` by reference holds, and m_port is final when the constructor returns.
    QMetaObject::invokeMethod(
        m_worker, [worker, port, &bound] { bound = worker->listen(port); }, Qt::BlockingQueuedConnection);
    m_port = bound;
}

FakeBackend::~FakeBackend()
{
    Worker* worker = m_worker;
    // The Worker is deleted on its own thread, where its server and connections live, before the
    // thread is stopped and joined.
    QMetaObject::invokeMethod(m_worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

QUrl FakeBackend::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

QUrl FakeBackend::url(const QString& pathAndQuery) const
{
    return QUrl(baseUrl().toString() + pathAndQuery);
}

void FakeBackend::setReplies(const QByteArray& path, QList<Reply> replies)
{
    QMutexLocker lock(&m_shared->mutex);
    // insert replaces any earlier script for the same path, restarting its order.
    m_shared->scripts.insert(path, std::move(replies));
}

void FakeBackend::setHandler(Handler handler)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->handler = std::move(handler);
}

QList<FakeBackend::Request> FakeBackend::requests() const
{
    QMutexLocker lock(&m_shared->mutex);
    // A copy is returned, so the caller's list does not change as more requests arrive.
    return m_shared->log;
}

qsizetype FakeBackend::requestCount() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->log.size();
}

qsizetype FakeBackend::connectionCount() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->connections;
}

void FakeBackend::clearRequests()
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->log.clear();
}
