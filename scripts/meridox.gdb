# gdb-multiarch settings for a MERIDOX image on ep7312-emu:
#   gdb-multiarch -x scripts/meridox.gdb -ex 'target remote :1234' build/firmware/meridox.elf
# (`make debug` prints this line with its port and image.)

# The ARM720T core: ARMv4T, ARM and Thumb state.
set architecture armv4t
# Seconds GDB waits for an answer: ample on a busy host.
set remotetimeout 20
set print pretty on
# A stack that an overflow has overwritten can unwind for ever.
set backtrace limit 200

python
import gdb
from gdb.FrameDecorator import FrameDecorator


class _SameNames(FrameDecorator):
    """Function names as a backtrace without filters prints them."""

    def function(self):
        frame = self.inferior_frame()
        return frame.name() or frame.pc()


class _Exception(FrameDecorator):
    """The exception frame of a halt handler, as a backtrace without filters
    shows it: one line, no source."""

    def function(self):
        return "<signal handler called>"

    def address(self):
        return None

    def filename(self):
        return None

    def line(self):
        return None

    def frame_args(self):
        return None


class MeridoxTaskEntry:
    """A task's entry function is the outermost frame of its backtrace.

    A new task starts at its entry with LR = 0, so the frame that unwinding
    finds beyond the entry is address 0, where no code of the image lies.
    This filter leaves that frame out (`bt -no-filters` shows it)."""

    def __init__(self):
        self.name = "meridox-task-entry"
        self.priority = 100
        self.enabled = True
        gdb.frame_filters[self.name] = self

    def filter(self, frames):
        for decorator in frames:
            frame = decorator.inferior_frame()
            if frame.pc() == 0 and frame.newer() is not None and frame.function() is None:
                continue
            yield _SameNames(decorator) if frame.type() == gdb.NORMAL_FRAME else _Exception(decorator)


MeridoxTaskEntry()


class _MeridoxCheckFinish(gdb.Command):
    """Refuse `finish` in a task's entry function.

    From the entry, `finish` would wait for a return to address 0, which never
    comes: the entry is the outermost frame, and GDB says so."""

    def __init__(self):
        super().__init__("meridox-check-finish", gdb.COMMAND_RUNNING)

    def invoke(self, argument, from_tty):
        try:
            older = gdb.selected_frame().older()
        except gdb.error:
            return
        if older is not None and older.pc() == 0 and older.function() is None:
            raise gdb.GdbError('"finish" not meaningful in the outermost frame.')


_MeridoxCheckFinish()
end

define hook-finish
meridox-check-finish
end
