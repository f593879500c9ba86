#include "orvanta/cli/options.h"

#include <cerrno>
#include <cstdlib>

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

}  // namespace

ParseResult ParseOptions(const std::vector<std::string>& args) {
    ParseResult r;
    Options& o = r.options;
    bool endOfOptions = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (endOfOptions || a.empty() || a[0] != '-' || a == "-") {
            o.documents.push_back(a);
            continue;
        }
        if (a == "--") {
            endOfOptions = true;
            continue;
        }
        std::string name = a;
        std::string value;
        bool hasValue = false;
        if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            hasValue = true;
        }
        auto takeValue = [&](std::string& out) {
            if (!hasValue) {
                if (i + 1 >= args.size()) {
                    r.error = name + " needs a value";
                    return false;
                }
                value = args[++i];
            }
            if (value.empty()) {
                r.error = name + " needs a value";
                return false;
            }
            out = value;
            return true;
        };
        if (name == "--corpus") {
            if (!takeValue(o.corpusDir)) return r;
        } else if (name == "--search-host") {
            if (!takeValue(o.searchHost)) return r;
            if (!IsHttpUrl(o.searchHost)) {
                r.error = "--search-host must be an http:// or https:// address";
                return r;
            }
        } else if (name == "--verify-host") {
            if (!takeValue(o.verifyHost)) return r;
            if (!IsHttpUrl(o.verifyHost)) {
                r.error = "--verify-host must be an http:// or https:// address";
                return r;
            }
        } else if (name == "--limit-keys") {
            if (!takeValue(o.limitKeys)) return r;
        } else if (name == "--pause") {
            std::string text;
            if (!takeValue(text)) return r;
            if (!ParsePause(text, o.pauseMin, o.pauseMax)) {
                r.error = "--pause takes MIN-MAX in milliseconds, for example 200-299";
                return r;
            }
            o.pauseGiven = true;
        } else if (name == "--jobs") {
            std::string text;
            if (!takeValue(text)) return r;
            std::int32_t n = 0;
            if (!ParseMs(text, n) || n < 1 || n > 64) {
                r.error = "--jobs takes a number from 1 to 64";
                return r;
            }
            o.jobs = n;
        } else if (name == "--resume" && !hasValue) {
            if (o.resume == Options::Resume::No) {
                r.error = "--resume and --no-resume exclude each other";
                return r;
            }
            o.resume = Options::Resume::Yes;
        } else if (name == "--no-resume" && !hasValue) {
            if (o.resume == Options::Resume::Yes) {
                r.error = "--resume and --no-resume exclude each other";
                return r;
            }
            o.resume = Options::Resume::No;
        } else if (name == "--json" && !hasValue) {
            o.json = true;
        } else if (name == "--quiet" && !hasValue) {
            o.quiet = true;
        } else if ((name == "--help" || name == "-h") && !hasValue) {
            o.help = true;
        } else {
            r.error = "unknown option " + a;
            return r;
        }
    }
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
