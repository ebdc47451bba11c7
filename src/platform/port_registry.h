// The ports open in this process, for the component's end handler.
#pragma once

namespace tallyon {

class SerialPort;

void RegisterOpenPort(SerialPort& port);
void ForgetPort(SerialPort& port);

}  // namespace tallyon
