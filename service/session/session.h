// The device session with the product's servers, as the start-up and stop sequence use it.
#pragma once

#include <cstdint>
#include <string>

struct CurrentServer {
  std::string host;
  uint16_t port = 0;
};
CurrentServer GetCurrentServer();

int getSVInfo();
std::string GetDeviceUuid();
int LogOn(const std::string& host, uint16_t port);
int LogOut(const std::string& host, uint16_t port);
int SetSVInfo();
int SetPowerOnInfo();

// Long-running task of the session.
void HeartBeat();
