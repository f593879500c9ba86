// orvanta-searchd: a local search service over a corpus of documents. It answers the same
// exchanges as the web search the checker talks to (result page, no-result page, verification
// page, code image, code submission), so the checker, its tests and the demo can run offline,
// and an institution can check against its own collection of earlier theses.
//
// This header is the in-process interface used by the command-line program, by orvanta-check
// (--corpus DIR) and by the tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "searchd/status.h"

namespace orvanta::searchd {

// What one BuildIndex run did. A file whose size, time and content hash are unchanged is
// left alone; a changed file has its passages replaced; a file that has gone is removed.
struct IndexStats {
    int filesSeen = 0;
    int filesAdded = 0;
    int filesUpdated = 0;
    int filesUnchanged = 0;
    int filesRemoved = 0;
    int filesFailed = 0;                // unreadable or undecodable; listed in `warnings`
    int filesSkipped = 0;               // not documents to index (hidden, links, pipes, other
                                        // kinds of file); listed in `warnings` with the reason
    std::int64_t passagesWritten = 0;   // passages inserted by this run
    std::int64_t passagesTotal = 0;     // passages in the index afterwards
    std::int64_t charsWritten = 0;      // characters (code points) of the inserted passages
    std::vector<std::string> warnings;  // one line per skipped file: "path: reason"
    // "path: how" for every file indexed otherwise than as plain UTF-8 in its own format:
    // another encoding ("GBK", "windows-1252 (declared)"), undecodable bytes read as U+FFFD,
    // Markdown too deep for its parser read as plain text.
    std::vector<std::string> readNotes;
};

// Indexes the .txt, .md, .html/.htm and .docx files below corpusDir (recursively) into the
// SQLite file indexFile, creating it when missing and updating it otherwise. The whole update
// is one transaction: on failure the index keeps its previous content. Returns false with a
// message in *err when the corpus folder cannot be read or the index cannot be written.
// stats and err may be null.
bool BuildIndex(const std::string& corpusDir, const std::string& indexFile, IndexStats* stats,
                std::string* err);
// The same over several PostgreSQL databases (shards): each document is kept by the shard
// its path hashes to; a document found on another shard is moved there.
bool BuildIndex(const std::string& corpusDir, const std::vector<std::string>& shards,
                IndexStats* stats, std::string* err);

struct ServerOptions {
    // Address to bind. Loopback unless the operator asks otherwise.
    std::string listenHost = "127.0.0.1";
    int port = 0;  // 0 = any free port; Port() tells the one bound
    // Worker threads answering requests (also the number of index connections). Connections
    // themselves need no thread: idle and slow ones only wait on the I/O threads.
    int threads = 8;
    // Open connections served at once; a connection beyond them is answered 503 and closed.
    int maxConnections = 512;
    // Open connections one client address may hold (0: a quarter of the cap, at least 16).
    int maxConnectionsPerClient = 0;
    // A request must arrive whole within this time of its first byte (a client that sends a
    // byte now and then does not extend it).
    std::chrono::milliseconds requestTimeout{5000};
    // How long a keep-alive connection may stay silent between requests.
    std::chrono::milliseconds keepAliveTimeout{5000};
    // 0 = never; N = every N-th search query is answered with the verification page.
    int verifyEvery = 0;
    // The verification host as the client is configured with it, with its scheme, e.g.
    // "http://127.0.0.1:8080". Its host part ("127.0.0.1:8080") is written on the verification
    // page, and the form action is built from it. Empty = this server's own address.
    std::string verifyHost;
    // Non-empty: every challenge uses this code (demonstrations, scripted end-to-end runs).
    // Empty: each challenge gets a random 4-digit code.
    std::string fixedCode;
    // Like the web search, only the first characters of a query are matched; the rest is
    // reported as ignored on the page. The checker compares the first 38 characters of a
    // piece with the highlight, so the same limit keeps a copied piece's highlight equal to
    // what the checker compares.
    int maxQueryChars = 38;
    // Largest number of results one page may ask for (rn).
    int maxResultsPerPage = 50;
};

// What the HTTP front saw since Start, for the operator.
struct ConnectionCounts {
    std::int64_t accepted = 0;  // connections taken in
    std::int64_t refused = 0;   // answered 503 because the cap was reached
    std::int64_t timedOut = 0;  // closed by a read deadline, the idle limit or a stuck write
};

class SearchServerImpl;

// The HTTP service over one index. Open, Start, then Stop (or let the destructor stop it).
class SearchServer {
public:
    explicit SearchServer(ServerOptions options = {});
    ~SearchServer();
    SearchServer(const SearchServer&) = delete;
    SearchServer& operator=(const SearchServer&) = delete;

    // Opens an index written by BuildIndex (read-only). Fails with a message for a missing,
    // foreign or damaged file.
    Status Open(const std::string& indexFile);
    // Several postgresql:// addresses: the shards of one index, asked in parallel.
    Status Open(const std::vector<std::string>& shards);
    // Binds listenHost:port and starts answering on background threads.
    Status Start();
    // True once the server accepts connections (as soon as Start has succeeded); false when
    // it failed to start or has stopped.
    bool WaitUntilReady(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Stops listening, finishes the requests in progress and joins the thread. Idempotent.
    void Stop();

    int Port() const;             // the bound port, 0 before Start
    std::string BaseUrl() const;  // "http://HOST:PORT" of this server
    // The text the verification page carries as the verification host name: the host part of
    // options.verifyHost, or "HOST:PORT" of this server.
    std::string VerifyHostName() const;

    // The code of an outstanding challenge (tests and demonstrations read it here instead of
    // from the image); empty when the challenge is unknown or used up.
    std::string CodeForChallenge(const std::string& vcode) const;
    // Number of search queries answered so far (verification pages included).
    std::int64_t QueriesServed() const;
    ConnectionCounts Connections() const;

private:
    std::unique_ptr<SearchServerImpl> m_impl;
};

}  // namespace orvanta::searchd
