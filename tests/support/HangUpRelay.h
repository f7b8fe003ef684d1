// HangUpRelay: a loopback TCP relay to a server that holds back the server's hang-up. Each link
// a client opens to port() is relayed to the server; once the server closes its end, everything
// it sent before has reached the client, but the client's end stays open until the relay ends.
// It shows a client the moment between a server's last word and its hang-up, which is otherwise
// too short to meet on purpose.
//
// Threads: one relaying thread of its own; the calls are safe from any thread. Errors:
// std::runtime_error when the relay cannot listen.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace fmdbtest {

class HangUpRelay {
public:
    // Listens on 127.0.0.1, on a free port, and relays each link to host:port.
    HangUpRelay(const std::string& host, const std::string& port);
    ~HangUpRelay();
    HangUpRelay(const HangUpRelay&) = delete;
    HangUpRelay& operator=(const HangUpRelay&) = delete;

    int port() const { return m_iPort; }
    // Waits (10 s at most) until the server has hung up one more link than when last asked;
    // returns whether it has.
    bool waitForServerHangUp();

private:
    void run();

    std::string m_strHost;
    std::string m_strPort;
    int m_iListen = -1;
    int m_iPort = 0;
    int m_aWake[2] = {-1, -1};  // written to by the destructor to end run()
    std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_nHangUps = 0;  // links the server has closed
    int m_nAwaited = 0;  // hang-ups waitForServerHangUp has returned
    std::thread m_thread;
};

}  // namespace fmdbtest
