#include "platform/port_registry.h"

#include <algorithm>
#include <vector>

#include "platform/serial_port.h"

namespace tallyon {
namespace {

// The end handler runs once for the whole process, after the door's own end, and
// must reach every port any door object left open; so the list of open ports is
// process-wide by nature. It is a registry, not one port, so several ports (and
// tests that open many) work alike.
std::vector<SerialPort*>& OpenPorts() {
  static std::vector<SerialPort*> ports;
  return ports;
}

}  // namespace

void RegisterOpenPort(SerialPort& port) {
  std::vector<SerialPort*>& ports = OpenPorts();
  if (std::find(ports.begin(), ports.end(), &port) == ports.end()) ports.push_back(&port);
}

void ForgetPort(SerialPort& port) {
  std::vector<SerialPort*>& ports = OpenPorts();
  ports.erase(std::remove(ports.begin(), ports.end(), &port), ports.end());
}

void CloseAllOpenPorts() {
  // Close() takes each port off the list, so work on a copy.
  std::vector<SerialPort*> ports = OpenPorts();
  for (SerialPort* port : ports) (void)port->Close();  // the process ends either way
  OpenPorts().clear();
}

}  // namespace tallyon
