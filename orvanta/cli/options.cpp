#include "orvanta/cli/options.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <stdexcept>

namespace orvanta::cli {

const char kUsage[] =
    "usage: orvanta-check [--corpus DIR | --search-host URL] [--verify-host URL]\n"
    "                     [--limit-keys FILE] [--pause MIN-MAX] [--jobs N]\n"
    "                     [--resume | --no-resume] [--json] [--quiet] DOCUMENT...\n"
    "\n"
    "Checks each Word document (.docx, .doc) against the web search or a local corpus and\n"
    "writes its similarity report next to it.\n"
    "\n"
    "  --corpus DIR       index DIR (cached) and check against it through a local search service\n"
    "  --search-host URL  the search service to ask (default: the built-in host)\n"
    "  --verify-host URL  the verification service (default: the built-in host, or the local one)\n"
    "  --limit-keys FILE  phrases to leave out, separated by commas (default: ./LimitKeys.txt)\n"
    "  --pause MIN-MAX    milliseconds to wait after each query (default 200-299, 0 with "
    "--corpus)\n"
    "  --jobs N           check up to N documents at once (default 1), each with its own report\n"
    "  --resume           continue an interrupted check of an unchanged document\n"
    "  --no-resume        start afresh and forget the interrupted check (default without a\n"
    "                     terminal; on a terminal orvanta-check asks)\n"
    "  --json             print one JSON object per document on standard output (document,\n"
    "                     report, similarity 0-1, pieces, length, units, flagged_paragraphs,\n"
    "                     sources)\n"
    "  --quiet            no progress or notices on standard error\n"
    "\n"
    "Exit status: 0 report written, 1 document not readable, 2 usage error, 3 report (or the\n"
    "corpus index, or the summary) not written, 130/143 interrupted by SIGINT/SIGTERM.\n";

namespace {

bool ParseMs(const std::string& text, std::int32_t& value) {
    if (text.empty() || text.size() > 6) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    value = static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
    return value <= 600000;
}

bool ParsePause(const std::string& text, std::int32_t& lo, std::int32_t& hi) {
    auto dash = text.find('-');
    if (dash == std::string::npos) {
        if (!ParseMs(text, lo)) return false;
        hi = lo;
        return true;
    }
    return ParseMs(text.substr(0, dash), lo) && ParseMs(text.substr(dash + 1), hi) && lo <= hi;
}

bool IsHttpUrl(const std::string& url) {
    return (url.rfind("http://", 0) == 0 && url.size() > 7) ||
           (url.rfind("https://", 0) == 0 && url.size() > 8);
}

// A usage error found while the options are parsed: its text is the message as it stands.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const char* const kFlags[] = {"--resume", "--no-resume", "--json", "--quiet", "--help"};

// What the parser would read differently from this program's command line: a flag never takes
// a value ("--json=1" is no flag), and "--corpus=" gives an empty value rather than take the
// next argument.
std::string RefusedSpelling(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "--") break;
        const auto eq = a.find('=');
        if (a.rfind("--", 0) != 0 || eq == std::string::npos) continue;
        const std::string name = a.substr(0, eq);
        for (const char* flag : kFlags) {
            if (name == flag) return "unknown option " + a;
        }
        if (eq + 1 == a.size()) return name + " needs a value";
    }
    return {};
}

}  // namespace

ParseResult ParseOptions(const std::vector<std::string>& args) {
    ParseResult r;
    Options& o = r.options;
    if (r.error = RefusedSpelling(args); !r.error.empty()) return r;

    CLI::App app("orvanta-check");
    app.set_help_flag();  // the usage text is this program's own
    app.allow_extras();   // an unknown option is named below, as this program names it
    // Each value is judged when it is read, so the first wrong one is the one reported.
    auto value = [&app](const char* name, std::function<void(const std::string&)> take) {
        app.add_option_function<std::string>(name, std::move(take))->trigger_on_parse();
    };
    auto url = [](const char* name, std::string& out) {
        return [name, &out](const std::string& v) {
            if (!IsHttpUrl(v))
                throw UsageError(std::string(name) + " must be an http:// or https:// address");
            out = v;
        };
    };
    value("--corpus", [&o](const std::string& v) { o.corpusDir = v; });
    value("--search-host", url("--search-host", o.searchHost));
    value("--verify-host", url("--verify-host", o.verifyHost));
    value("--limit-keys", [&o](const std::string& v) { o.limitKeys = v; });
    value("--pause", [&o](const std::string& v) {
        if (!ParsePause(v, o.pauseMin, o.pauseMax))
            throw UsageError("--pause takes MIN-MAX in milliseconds, for example 200-299");
        o.pauseGiven = true;
    });
    value("--jobs", [&o](const std::string& v) {
        std::int32_t n = 0;
        if (!ParseMs(v, n) || n < 1 || n > 64)
            throw UsageError("--jobs takes a number from 1 to 64");
        o.jobs = n;
    });
    CLI::Option* resume = app.add_flag("--resume");
    CLI::Option* noResume = app.add_flag("--no-resume");
    app.add_flag("--json", o.json);
    app.add_flag("--quiet", o.quiet);
    app.add_flag("-h,--help", o.help);
    app.add_option("documents", o.documents);

    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 reads from the back
    try {
        app.parse(reversed);
    } catch (const UsageError& e) {
        r.error = e.what();
        return r;
    } catch (const CLI::ArgumentMismatch& e) {
        // "--corpus: 1 required TEXT missing": the option given last, with nothing after it.
        const std::string what = e.what();
        r.error = what.substr(0, what.find(':')) + " needs a value";
        return r;
    } catch (const CLI::ParseError& e) {
        r.error = e.what();
        return r;
    }
    for (const std::string& extra : app.remaining()) {
        if (extra == "--") continue;
        r.error = "unknown option " + extra;
        return r;
    }
    if (resume->count() > 0 && noResume->count() > 0) {
        r.error = "--resume and --no-resume exclude each other";
        return r;
    }
    if (resume->count() > 0) o.resume = Options::Resume::Yes;
    if (noResume->count() > 0) o.resume = Options::Resume::No;
    if (o.help) {
        r.ok = true;
        return r;
    }
    if (!o.corpusDir.empty() && !o.searchHost.empty()) {
        r.error = "--corpus and --search-host exclude each other";
        return r;
    }
    if (o.documents.empty()) {
        r.error = "no document given";
        return r;
    }
    r.ok = true;
    return r;
}

}  // namespace orvanta::cli
