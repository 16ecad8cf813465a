#!/bin/sh
# Restarts the server so that it reads the saved project (the configurator's restart question).
# Installed beside the project files; needs the rights to manage the systemd unit.
exec systemctl restart tarvikscada.service
