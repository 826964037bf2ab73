#pragma once

#include <QString>

#include <exception>
#include <optional>

// The Slovenian sentence the main page and the perspective editor show for a caught error: the
// program's own failure kinds, the network, file-system and back-end errors, and a fixed
// vocabulary of messages the program's services throw; a generic sentence for everything else.
// Never shows an English message, a path, a code or a stack trace, and never throws.
// A null `error` gives the generic sentence.
QString viewerErrorMessage(const std::exception_ptr &error) noexcept;
QString viewerErrorMessage(const std::exception &error) noexcept;

// The sentence for a proxy on the way that refused its login: the proxy's own settings are to be
// checked, not the Zorvel account's.
QString viewerProxyRefusedText();
// The sentence for a proxy on the way that refused the connection by its rules.
QString viewerProxyConnectionRefusedText();
// The sentence of either kind of a proxy's refusal, none for any other failure.
std::optional<QString> viewerProxyRefusalText(const std::exception &error);
std::optional<QString> viewerProxyRefusalText(const std::exception_ptr &error);

// The sentence for a download from the cloud that did not arrive.
QString viewerCloudDownloadFailedText();
