#pragma once

#include <string>

#include <QUrl>

#include <tl/expected.hpp>

namespace toolkit::qt {

// The QUrl to give the desktop's URL handler for `text`. Only an http or https address in
// the URL Standard's serialized form is taken, and only when Qt reads it, strictly, to the
// scheme, host and port that the URL Standard finds, and what Qt hands on (its encoded form)
// names them too. Otherwise the error says why not.
tl::expected<QUrl, std::string> desktop_url(const std::string& text);

}  // namespace toolkit::qt
