#pragma once

// The bound of what a streamed reply may hold unread.

#include <QtGlobal>

class QNetworkReply;

// Bounds what `reply` holds unread to `bytes`, so that a reader that pauses holds the connection back,
// when the reply goes straight to its host. Through a proxy it stays unbounded: Qt's proxy engines read
// everything the proxy sends into a buffer of their own, so a bound holds nothing back there, and the
// SOCKS5 engine tells of those bytes once per arrival: with the reply bounded, bytes that arrived at
// once stayed in the engine with no further notice and the download stalled until its gap limit.
void boundViewerReplyReadBuffer(QNetworkReply &reply, qint64 bytes);
