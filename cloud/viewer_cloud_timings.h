#pragma once

// Every duration of the cloud client in one value, so that tests can shrink them.

#include <chrono>

struct ViewerCloudTimings
{
    using milliseconds = std::chrono::milliseconds;

    // A request is given up when nothing arrives or leaves for this long.
    milliseconds requestNoProgress { 30000 };
    // An administrator procedure is given up after this long.
    milliseconds adminCallTimeout { 15000 };
    // A team procedure is given up after this long.
    milliseconds teamCallTimeout { 20000 };
    // An e-mail function (team and application invitations) is given up after this long.
    milliseconds emailFunctionTimeout { 45000 };
    // The account administration function (block, unblock, delete) is given up after this long.
    milliseconds accountChangeTimeout { 35000 };

    // A session is refreshed this long before it expires (at restore: when less than this remains).
    milliseconds refreshMargin { 90000 };
    // A refresh that could not reach a decision is tried again after this long.
    milliseconds refreshTick { 30000 };
    // Retries of a refresh: the first after this delay, each following one after twice the last ...
    milliseconds refreshFirstRetry { 200 };
    // ... as long as the next attempt would start within this long of the first.
    milliseconds refreshRetryWindow { 30000 };

    // The server check of a session: its time-out, the one retry after a transient failure, how
    // long a refreshed token is trusted unchecked, and how long a successful check stays fresh.
    milliseconds sessionCheckTimeout { 8000 };
    milliseconds sessionCheckRetry { 2000 };
    milliseconds provisionalTrust { 8000 };
    milliseconds sessionCheckFreshness { 60000 };
    // How long a confirmed token serves the guarded calls and the access check of one refresh (which
    // do not all start together) without another check; shorter than the library's refresh period.
    milliseconds sessionCheckShared { 5000 };

    // Object downloads with the session's token: opening the request, the response head, and the
    // gap between body chunks; idle connections of the download connection close after the last.
    milliseconds packageDownloadOpen { 10000 };
    milliseconds packageDownloadHead { 20000 };
    milliseconds packageDownloadGap { 20000 };
    milliseconds downloadConnectionIdle { 15000 };
    // Downloads through a signed address: the same three limits.
    milliseconds signedDownloadOpen { 10000 };
    milliseconds signedDownloadHead { 15000 };
    milliseconds signedDownloadGap { 15000 };
};
