#include "searchd/pages.h"

#include <algorithm>

#include "searchd/text_util.h"

namespace orvanta::searchd {

namespace {

// Abstracts longer than this show a window around the highlight.
constexpr std::size_t kAbstractChars = 200;
constexpr std::size_t kContextBefore = 60;

constexpr const char* kStyle =
    "<style>body{font-family:sans-serif;margin:0 40px;color:#222}"
    ".result{margin:18px 0;max-width:640px}.result h3{font-size:16px;margin:0 0 4px}"
    ".c-abstract{font-size:13px;line-height:1.6}.c-abstract em{color:#c00;font-style:normal}"
    ".c-showurl{color:#008000;font-size:12px}.nums{color:#999;font-size:12px}"
    "#page a{margin-right:8px}</style>";

void AppendSearchBox(std::string& out, std::u32string_view query) {
    out +=
        "<div id=\"head\"><form id=\"sf\" action=\"/s\" method=\"get\">"
        "<input type=\"text\" name=\"wd\" maxlength=\"255\" value=\"";
    AppendHtmlEscaped(out, query);
    out += "\"><input type=\"submit\" value=\"百度一下\"></form></div>\n";
}

void AppendHead(std::string& out, std::u32string_view query) {
    out += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    AppendHtmlEscaped(out, query);
    out += "_百度搜索</title>\n";
    out += kStyle;
    out += "\n</head>\n<body>\n";
}

std::string PageLink(std::u32string_view query, int pn, int rn, const std::string& label) {
    std::string out = "<a href=\"/s?wd=";
    out += PercentEncodeStrict(EncodeUtf8(query));
    out += "&amp;rn=" + std::to_string(rn) + "&amp;pn=" + std::to_string(pn) + "\">";
    out += label;
    out += "</a>";
    return out;
}

}  // namespace

std::string RenderAbstract(const ResultItem& item) {
    const std::u32string& p = item.passage;
    const size_t n = p.size();
    size_t hb = std::min(item.highlightBegin, n);
    size_t he = std::min(std::max(item.highlightEnd, hb), n);
    size_t from = 0;
    size_t to = n;
    if (n > kAbstractChars) {
        const size_t span = he - hb;
        const size_t room = kAbstractChars > span ? kAbstractChars - span : 0;
        const size_t before = std::min(std::min(kContextBefore, room), hb);
        from = hb - before;
        to = std::min(n, he + (room - before));
        // Use the room left at the end for context before the highlight.
        if (to - from < kAbstractChars && from > 0) {
            from -= std::min(from, kAbstractChars - (to - from));
        }
    }
    std::string out;
    if (from > 0) out += "...";
    const std::u32string_view view(p);
    AppendHtmlEscaped(out, view.substr(from, hb - from));
    if (he > hb) {
        out += "<em>";
        AppendHtmlTextEscaped(out, view.substr(hb, he - hb));
        out += "</em>";
    }
    AppendHtmlEscaped(out, view.substr(he, to - he));
    if (to < n) out += "...";
    return out;
}

std::string RenderResultPage(const ResultPage& page) {
    std::string out;
    out.reserve(4096 + page.items.size() * 1200);
    AppendHead(out, page.query);
    AppendSearchBox(out, page.query);
    out += "<div id=\"content_left\">\n<div class=\"nums\">百度为您找到相关结果约" +
           std::to_string(page.total) + "个</div>\n";
    if (!page.ignoredTail.empty()) {
        out += "<div class=\"hint\">“";
        AppendHtmlEscaped(out, page.ignoredTail);
        out += "”及其后面的字词均被忽略，因为查询限制在" +
               std::to_string(page.query.size() - page.ignoredTail.size()) + "个字以内。</div>\n";
    }
    int n = page.pn;
    for (const ResultItem& item : page.items) {
        ++n;
        out += "<div class=\"result c-container\" id=\"" + std::to_string(n) +
               "\" tpl=\"se_com_default\">\n<h3 class=\"t\"><a href=\"";
        AppendHtmlEscaped(out, AddressForHref(item.url));
        out += "\" target=\"_blank\">";
        AppendHtmlEscaped(out, item.title);
        out += "</a></h3>\n<div class=\"c-abstract\">";
        out += RenderAbstract(item);
        out += "</div>\n<div class=\"f13\"><span class=\"c-showurl\">";
        AppendHtmlEscaped(out, item.url);
        out += "</span></div>\n</div>\n";
    }
    if (page.items.empty()) out += "<p class=\"nums\">没有更多结果了。</p>\n";
    out += "</div>\n<div id=\"page\">";
    if (page.pn > 0)
        out += PageLink(page.query, std::max(0, page.pn - page.rn), page.rn, "&lt;上一页");
    if (static_cast<std::size_t>(page.pn + page.rn) < page.total) {
        out += PageLink(page.query, page.pn + page.rn, page.rn, "下一页&gt;");
    }
    out += "</div>\n<div id=\"foot\">本地文献库检索 · orvanta-searchd</div>\n</body>\n</html>\n";
    return out;
}

std::string RenderNoResultPage(std::u32string_view query, std::u32string_view note) {
    std::string out;
    AppendHead(out, query);
    AppendSearchBox(out, query);
    out += "<div id=\"content_left\">\n<div class=\"nors\">\n<p>抱歉，没有找到与“";
    AppendHtmlEscaped(out, query);
    out += "”相关的网页。</p>\n";
    if (!note.empty()) {
        out += "<p>";
        AppendHtmlEscaped(out, note);
        out += "</p>\n";
    }
    out +=
        "<p>温馨提示：</p>\n<ul>\n<li>请检查输入是否正确</li>\n"
        "<li>如网页未收录，可以换用意思相近的词语</li>\n<li>请缩短查询的字词</li>\n</ul>\n"
        "</div>\n</div>\n</body>\n</html>\n";
    return out;
}

std::string RenderHomePage() {
    std::string out;
    out +=
        "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>百度搜索 · 本地文献库</title>\n";
    out += kStyle;
    out += "\n</head>\n<body>\n";
    AppendSearchBox(out, U"");
    out += "<p>在本地文献库中检索。</p>\n</body>\n</html>\n";
    return out;
}

std::string RenderNotFoundPage() {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>404</title></head>"
           "<body><p>页面不存在。</p></body></html>\n";
}

bool IsSafeFormValue(std::string_view value) {
    for (char c : value) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '%' || c == '.' || c == '_' || c == ':' ||
                        c == '/' || c == '-' || c == '[' || c == ']';
        if (!ok) return false;
    }
    return true;
}

std::string RenderVerificationPage(const VerificationPage& page) {
    // The attribute values are written unescaped on purpose (the checker reads them verbatim);
    // the caller guarantees IsSafeFormValue for each.
    std::string out;
    out +=
        "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>百度安全验证</title>\n";
    out += kStyle;
    out += "\n</head>\n<body>\n<div class=\"vf\">\n<p>";
    out +=
        page.retry ? "验证码输入错误，请重新输入。" : "网络环境存在异常，请输入验证码后继续访问。";
    out += "</p>\n<p class=\"host\">验证服务：" + page.hostName + "</p>\n";
    out += "<p><img id=\"vimg\" width=\"100\" height=\"36\" alt=\"验证码\" src=\"" + page.imageUrl +
           "\"></p>\n";
    out += "<form action=\"" + page.action + "\">\n";
    out += "<input type=\"hidden\" name=\"url\" value=\"" + page.url + "\">\n";
    out += "<input type=\"hidden\" name=\"vcode\" value=\"" + page.vcode + "\">\n";
    out += "<input type=\"hidden\" name=\"id\" value=\"" + page.id + "\">\n";
    out += "<input type=\"hidden\" name=\"di\" value=\"" + page.di + "\">\n";
    out +=
        "<input type=\"text\" id=\"code\" name=\"verifycode\" maxlength=\"8\" "
        "autocomplete=\"off\">\n"
        "<input type=\"button\" value=\"提交\" onclick=\"go()\">\n</form>\n</div>\n";
    // A browser submits through the same address the checker builds, with the code encoded.
    out +=
        "<script>\nfunction go() {\n  var f = document.forms[0];\n"
        "  var code = document.getElementById('code').value.trim();\n"
        "  var e = f.elements;\n"
        "  location.href = f.action + '?url=' + e['url'].value + '&vcode=' + e['vcode'].value +\n"
        "    '&id=' + e['id'].value + '&di=' + e['di'].value + '&verifycode=' + "
        "encodeURIComponent(code);\n"
        "}\n</script>\n</body>\n</html>\n";
    return out;
}

}  // namespace orvanta::searchd
