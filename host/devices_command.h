// qvhost devices: what can be captured, one a line, the default marked.
#ifndef QV_HOST_DEVICES_COMMAND_H
#define QV_HOST_DEVICES_COMMAND_H

int RunDevices();

#endif
