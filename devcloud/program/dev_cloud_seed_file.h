#pragma once

#include <QString>

class DevCloudServer;

// Seeds the server from a JSON file, for benchmarks and hand tests with large data:
//   { "users": [ { "id": UUID, "email": TEXT, "password": TEXT } ],
//     "tables": { TABLE: [ ROW… ] },
//     "catalogs": { PROCEDURE: [ ROW… ] },
//     "faults": [ { "route": "METHOD /path", "status": NUMBER, "body": JSON }
//                 or { "route": "METHOD /path", "delayMs": NUMBER } ] }
// Every key may be missing; faults last for every request of their route. Gives an error text, or
// an empty one on success.
QString seedDevCloudFromFile(DevCloudServer &server, const QString &file);
