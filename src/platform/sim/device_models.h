// The modelled device files, by device path and by descriptor.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <string>

namespace sim {

// A modelled device file. Open() returns a real descriptor that stands for the device
// (a pseudo-terminal, /dev/null, a partition image...); the other calls on that descriptor
// come here.
class DeviceModel {
 public:
  virtual ~DeviceModel() = default;
  virtual int Open(int flags) = 0;
  virtual ssize_t Read(int fd, void* buf, size_t count);
  virtual ssize_t Write(int fd, const void* buf, size_t count);
  virtual int Ioctl(int fd, unsigned long request, void* arg);
  virtual void Closed(int fd) { (void)fd; }
};

// Device models by device path ("/dev/dsp"). The models are created by InstallDeviceModels.
void RegisterDevice(const std::string& devicePath, DeviceModel* model);
DeviceModel* DeviceAt(const std::string& devicePath);
DeviceModel* DeviceOf(int fd);
void InstallDeviceModels();

}  // namespace sim
