// What of the banner host's page the banner view shows: its text and its web links, as a short
// flat page of our own. The host (or anyone on the plain-http path to it) decides the page, so
// none of its layout reaches the GUI thread: nested tables, long words and big pages cost the
// rich-text layout seconds to minutes, and deep nesting crashed it. The scan is linear, keeps
// no stack and runs on the fetching worker.
#pragma once

#include <QString>
#include <QUrl>

#include <string_view>

// The page's text (script, style and head left out; entities decoded; blanks collapsed; block
// ends as line breaks) with its http(s) links, at most kBannerTextLimit characters of text and
// kBannerLinkLimit links, as HTML that holds nothing but text, <a href> and <br>. Relative links
// are resolved against base.
QString BannerPageHtml(std::string_view page, const QUrl& base);

inline constexpr int kBannerTextLimit = 1000;
inline constexpr int kBannerLinkLimit = 16;
