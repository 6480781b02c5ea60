#include "localapi/TolvaneLocalApiServer.h"

TolvaneLocalApiServer::TolvaneLocalApiServer(QObject* window) : QObject(window) {}

TolvaneLocalApiServer::~TolvaneLocalApiServer() { stop(); }

void TolvaneLocalApiServer::start() { m_running = true; }

void TolvaneLocalApiServer::stop() { m_running = false; }
