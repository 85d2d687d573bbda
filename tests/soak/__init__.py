"""A seeded chaos soak of the installed viruzor module against a simulated controller.

It calls the methods of MirnRobot at random (table.py: one row per method, checked
against the class at start), with random and hostile arguments, against viruzor-sim
(started here, on a free port, once per phase with that phase's fault flags), and
after every call checks what the README promises (invariants.py, one function each):

  documented          every exception has a documented type and text
  wire                ... and agrees with what crossed the wire (VIRUZOR_TRACE, read back)
  read-at-rest        a read while the arm stands still equals the controller's state,
                      read on a second, plain connection
  at-target           a blocking move that returned stands still at its target
  queued-end          accepted async moves (and a path) end where the last one aims
  is-moving           is_moving() agrees with the controller (but after a path call,
                      which it does not follow, as the README says)
  still-after         after stop, disable or shutdown the arm stands still
  still-after-ctrl-c  after a Ctrl-C inside any call (also while an earlier async motion
                      or a path may run) the arm stands still, unless a note says that
                      it may still be moving
  with-block          `with MirnRobot() as robot:` left by an exception or Ctrl-C while a
                      motion runs: the exception comes out unchanged, the arm stands still
                      (or a note says why it may not), the instance is disconnected
  interrupt           a real SIGINT ends the call with KeyboardInterrupt, soon
  bound               no call takes longer than its bound past the motion's end
  usable              after a failure the instance answers, or connect makes it answer;
                      a connection out of step stays so until connect
  flat                memory, descriptors and threads of this process and of the
                      simulator stay flat after a warm-up

Where the controller sends every reply twice, a call may fail with "... a reply came
that nobody asked for; connect again" (as may every later one until connect); the one
answer in flight when a copy came may be the copy, so a wrong value there is forgiven
when the next exchange finds the connection out of step.

The SIGINTs come from a helper process (monitor.py); it also watches the controller's
mode on a connection of its own, so that a motion's end is known to the millisecond.

A failure prints the seed and the shortest call sequence found that still shows it;
`--replay FILE` runs such a sequence again, `--seed N --calls K` the first K calls.
"""
