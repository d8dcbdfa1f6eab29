#pragma once
// cpp-httplib keeps an idle kept-alive connection open until its keep-alive time runs out, and
// stopping a server waits for every connection: shutting their sockets down ends that wait.
namespace tolva::cloud {

// Shuts down (without closing: the server's threads own the descriptors) every connected socket
// of this process whose local port is `port`, that is, the connections a server on that port
// accepted. The listening socket itself is not connected and stays.
void ShutDownAcceptedConnections(int port);

}  // namespace tolva::cloud
