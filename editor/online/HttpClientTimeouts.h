#pragma once
// Stated time-outs for an HTTP client of the editor's downloads and uploads.

#include <httplib.h>

#include <chrono>
#include <ctime>

// Connect, and read and write, in milliseconds (the library takes seconds
// and microseconds).
// Takes an httplib::Client or an httplib::ClientImpl.
template <class Client>
void setHttpClientTimeouts(Client& client, std::chrono::milliseconds connect,
                           std::chrono::milliseconds read)
{
    const auto seconds = [](std::chrono::milliseconds ms) { return time_t(ms.count() / 1000); };
    const auto micros = [](std::chrono::milliseconds ms) {
        return time_t(ms.count() % 1000 * 1000);
    };
    client.set_connection_timeout(seconds(connect), micros(connect));
    client.set_read_timeout(seconds(read), micros(read));
    client.set_write_timeout(seconds(read), micros(read));
}
