/*
 * Holds the simulator's whole usage text as one constant string, which also serves as the written
 * description of its options, answer behaviours and record format. Nothing is parsed or filled in
 * here: defaults such as 50 ms for split or 200 ms for the data interval are plain text, so a
 * default changed in the code has to be changed here by hand too. The words repeat, unexpected and
 * refused correspond to the verdicts of Expectation::judge, and the counters of the summary entry
 * follow the string built by Expectation::summary, so those must be kept in step as well.
 */
#include "Options.h"

namespace devsim {

const char* helpText()
{
    return R"(Usage: tovrel-devsim --link PATH [options]

Simulates a Tovrel device on a pseudo-terminal so the utility (or a test) can
talk to it like to a USB serial port. The pty is in raw mode: bytes pass
unchanged, no echo, no CR/LF translation. The simulator keeps a slave fd open
itself, so the host may close and reopen PATH at any time.

Once PATH exists, exactly one line "ready PATH" is printed to stdout; the only
other line ever printed there is the one --report-accepted asks for. Runs until
SIGINT, SIGTERM or SIGHUP (exit 0), or until --unplug-after-lines fires
(exit 0); PATH is removed on every exit.
Exit 1 on a runtime error, 2 on a bad command line.

Protocol: the host sends "RRMR" ENQ (52 52 4d 52 05) to start an update; that
is recognised anywhere in the byte stream, in or out of update mode, is never
answered and (re)enters update mode. In update mode every byte run ended by
CR (0d) is a line and is answered according to the script below.

Options:
  --link PATH           (required) create a symlink PATH to the pty's slave
                        device; a stale symlink at PATH is replaced, any other
                        file there is an error.
  --record FILE         write the event log below to FILE, flushed after every
                        entry. An entry is always in the file before any byte
                        it causes is sent.
  --accepted FILE       write the bytes of every line answered with an ACK,
                        each followed by its CR, in the order the ACKs are
                        sent. Written just before the ACK itself is sent.
                        With --expect, a repeat is not written again.
  --script B1,B2,...    behaviours for the 1st, 2nd, ... received update line,
                        counted over the whole run (a resend is a new line,
                        and a new start does not restart the count; a line
                        lost through --lose-line is not received).
  --default B           behaviour for lines after the script (default: ack).
  --baud N              emulate a line of N baud, 10 bits per byte (0 = off,
                        the default): an answer leaves no sooner than the
                        received bytes up to its CR would have taken on the
                        wire, counting back-to-back bytes, and every sent
                        write reaches the host only after its own wire time.
                        --flood bytes are exempt.
  --slow-read           (needs --baud N) also take the host's bytes out of the
                        pty no faster than the line delivers them, 10 bits a
                        byte, so a host that writes faster than N baud backs
                        up in its own output queue, as on a real slow line.
                        Without it, received bytes are taken at once and only
                        the answers wait for the wire.
  --adapter-latency MS  play a USB serial adapter that holds what the device
                        sends, as an FTDI chip does with its latency timer
                        (Linux's ftdi_sio leaves it at 16 ms; its low-latency
                        flag sets 1): every byte sent reaches the host only at
                        the next tick of an MS ms timer that runs from the
                        simulator's start, or at once, in 62-byte packets,
                        when that many are held (a 64-byte USB packet less its
                        2 status bytes). With --baud a byte is held from when
                        the line has carried it. MS is 1 to 255, the chip's
                        range (default: off, bytes pass at once). Not with
                        --flood.
  --update-timeout MS   leave update mode after MS ms without a received
                        update line, counted from the start command or the
                        last line (default 0 = stay in update mode until exit).
  --xon-storm MS        while in update mode, also send a lone XON (11) every
                        MS ms besides the answers, like a device that sends
                        XON faster than the host's line drains. The first
                        comes MS after the start command; leaving update mode
                        (--update-timeout) stops them and a new start command
                        starts them again. An XON the line (--baud) cannot
                        carry before the next is due, or that finds the host
                        not reading, is skipped. They are not recorded.
  --data TEXT           a data line, sent outside update mode as TEXT's bytes
                        followed by CR. Repeatable; the lines are sent in
                        turn, cycling. TEXT may use \r \n \t \\ and \xHH.
  --data-interval MS    pause between the end of one data line and the start
                        of the next (default 200).
  --data-count N        send N data lines in all, then stop (default:
                        unlimited while any --data is given; 0 = none).
  --chunk N             send each data line in writes of N bytes (default 0 =
                        the whole line in one write).
  --chunk-gap MS        pause between those chunks (default 5).
  --data-delay MS       pause before the first data line, and before the
                        first one after leaving update mode (default 100).
  --flood               keep the pty full instead: outside update mode the
                        data lines (or "flood" if no --data is given), each
                        with its CR, back to back, ignoring --data-interval,
                        --data-count and --chunk; in update mode runs of '~'
                        (7e), which hold neither ACK nor XON, with the
                        answers to lines queued among them.
  --process-ms MS       process received update lines one at a time, each
                        taking MS ms, like a device busy erasing flash (0 =
                        off, the default: every line is answered on its own
                        as soon as it is through). A line's processing begins
                        when it is through (--baud) or when the earlier line's
                        answer is due, whichever is later; its answer (per
                        the script, --expect or --refuse-line) is due when
                        its processing ends, its delays (split:MS, delay:MS,
                        ...) counted from there. So every copy is answered,
                        in the order the lines were received.
  --expect FILE         the update file the host is meant to send: its lines
                        split at LF, CR LF or CR, up to (not including) the
                        first line that holds ';'. The device checks that
                        the lines it accepts are these lines in order:
                        - the next expected line gets its behaviour from the
                          script, and is accepted if that answer has an ACK;
                        - a copy of the line accepted last, when it is not
                          also the next expected line, is a repeat: answered
                          ACK XON, not accepted again;
                        - any other line is unexpected: answered with a lone
                          XON, as nak.
                        Every line still takes its place in the script. A
                        start command expects the file from its first line
                        again.
  --refuse-line N       (needs --expect) the first time the file's Nth line
                        (from 1) arrives as the next expected line, answer it
                        with a lone XON, once in the run; later copies are
                        answered as usual. Repeatable.
  --lose-line N         the Nth update line on the wire (from 1, over the
                        whole run, resends and lost lines included) never
                        reaches the device: it is recorded, but not answered,
                        processed, checked or counted as received by
                        --script, --expect or --unplug-after-lines.
                        Repeatable.
  --unplug-after-lines N  when the Nth update line arrives (resends count),
                        log it, do not answer it, close the pty, remove PATH
                        and exit 0, as if the USB adapter had been pulled.
  --report-accepted N   once the ACK of the Nth accepted line (counted over
                        the run: the lines --accepted gets) has been handed to
                        the pty, print one line "accepted N FIRST_US LAST_US"
                        on stdout and flush it. FIRST_US and LAST_US are read
                        just before the writes that handed the first and the
                        Nth accepted line's ACK to the pty, in microseconds on
                        the simulator's steady clock since it started, so a
                        benchmark can block on the line and time any host the
                        same way.
  --verbose             describe events on stderr.
  --help                show this text.

Data lines: none is begun while in update mode (a line already begun when
the start command arrives is finished). If the host does not read and the pty
is full, data lines are skipped rather than queued.

Behaviours (MS in milliseconds; ACK = 06, XON = 11):
  ack            ACK XON in one write.
  nak            XON alone (rejects the line).
  silent         nothing.
  split[:MS]     ACK, then XON MS later as a separate write (default 50).
  xon-first[:MS] XON, then ACK MS later as a separate write (default 50).
  double[:MS]    ACK XON, then ACK XON again MS later (default 20).
  noise          "?#" (3f 23), then ACK XON, in one write.
  delay:MS       ACK XON after MS.

Record format (one entry per line, hex is lowercase, two digits per byte):
  start                 a start command arrived.
  partial <hex>         bytes that were gathered when a start command arrived
                        and were not yet a line or data entry (dropped).
  line <hex> <B>        an update line arrived; <hex> is its bytes without the
                        CR, or "-" for an empty line; <B> is the behaviour it
                        is answered with, spelled canonically with its delay
                        (e.g. "split:50"), or "unplug" for the line that
                        triggers --unplug-after-lines.
                        With --expect, <B> is the script's behaviour for the
                        next expected line, or one of:
                          repeat               a copy of the line accepted
                                               last, answered ACK XON.
                          unexpected <E>       answered XON; <E> is the next
                                               expected line as hex, "-" if
                                               empty, "past-end" after the
                                               whole file.
                          refused              --refuse-line, answered XON.
  line <hex> lost       an update line lost through --lose-line.
  data <hex>            bytes that arrived outside update mode: logged at each
                        CR (the CR included in <hex>), or after 100 ms without
                        new bytes (then without a trailing piece that could
                        begin a start command).
  end                   update mode was left through --update-timeout.
  summary accepted <A> of <N> repeats <R> unexpected <U>
                        with --expect, the last entry, written on a stop
                        signal or an unplug: <A> lines of the file's <N>
                        accepted in order since the last start command;
                        <R> repeats and <U> unexpected lines over the run.
)";
}

}  // namespace devsim
