#pragma once

#include <httplib.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A television's HTTP control service on 127.0.0.1: each request's target is recorded, and the
// reply for it comes from a handler the test sets (by the path and its "action" or "query").
class FakeTv {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
    };
    using Handler = std::function<Reply(httplib::Request const&)>;

    explicit FakeTv(std::string host = "127.0.0.1", int port = 0)
    {
        auto route = [this](httplib::Request const& req, httplib::Response& res) {
            std::string target = req.path;
            if (!req.params.empty()) {
                auto q = req.target.find('?');
                if (q != std::string::npos)
                    target += req.target.substr(q);
            }
            Handler h;
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(target);
                auto action = req.has_param("action") ? req.get_param_value("action")
                    : req.has_param("query")           ? req.get_param_value("query")
                                                       : std::string();
                auto it = m_handlers.find(req.path + "?" + action);
                if (it == m_handlers.end())
                    it = m_handlers.find(req.path);
                if (it != m_handlers.end())
                    h = it->second;
            }
            Reply r = h ? h(req) : Reply { 404, "no such thing" };
            res.status = r.status;
            res.set_content(r.body, r.content_type);
        };
        m_server.Get(R"(/.*)", route);
        m_server.Post(R"(/.*)", [this](httplib::Request const& req, httplib::Response& res) {
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back("POST " + req.target);
            }
            Reply r = m_post ? m_post(req) : Reply { 404, "no such thing" };
            res.status = r.status;
            res.set_content(r.body, r.content_type);
        });
        if (port == 0) {
            m_port = m_server.bind_to_any_port(host);
        } else {
            m_server.bind_to_port(host, port);
            m_port = port;
        }
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        for (int i = 0; i < 500 && !m_server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~FakeTv()
    {
        m_server.stop();
        m_thread.join();
    }

    // "/controller?getsysteminfo" for one action, or a bare path for everything under it.
    void on(std::string key, Handler h)
    {
        std::lock_guard lock(m_mutex);
        m_handlers[std::move(key)] = std::move(h);
    }
    void reply(std::string key, int status, std::string body)
    {
        on(std::move(key), [status, body](httplib::Request const&) { return Reply { status, body }; });
    }
    std::vector<std::string> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    std::uint16_t port() const { return std::uint16_t(m_port); }
    // The reply to every POST; set before requests arrive.
    Handler m_post;

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::map<std::string, Handler> m_handlers;
    std::vector<std::string> m_requests;
};

// The television's side of the client's unpadded RSA: the cipher raised to the private exponent.
inline std::string rsa_raw_decrypt(EVP_PKEY* key, std::vector<std::uint8_t> const& c)
{
    BIGNUM *n = nullptr, *d = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_D, &d);
    BIGNUM* cb = BN_bin2bn(c.data(), int(c.size()), nullptr);
    BIGNUM* m = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    BN_mod_exp(m, cb, d, n, ctx);
    std::string out(std::size_t(BN_num_bytes(m)), '\0');
    BN_bn2bin(m, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(n);
    BN_free(d);
    BN_free(cb);
    BN_free(m);
    BN_CTX_free(ctx);
    return out;
}
