# process_running PID: true while the process runs. One that has ended is no longer running even
# while it waits for its parent to reap it: a server started in the background is reaped by
# PID 1, which in a container may never reap it, or take seconds to. kill -0 counts it alive.
process_running() {  # pid
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1  # read: no process started for it
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}
