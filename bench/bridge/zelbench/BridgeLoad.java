package zelbench;

import com.moravex.velmar.zel.ZelMonitor;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Vector;
import java.util.concurrent.atomic.AtomicLong;

/**
 * Threads calling every zellib native at once for a set time against the
 * double in quiet mode. Each thread has a profile of sticky answers of its
 * own (even threads: successes and listings; odd threads: failures with
 * messages of their own), so every result is known, and a result that came
 * from another thread's answers shows. Prints its summary on standard error,
 * in lines that begin with "load-bridge:"; standard output carries zellib's
 * reports alone, which the script counts against the number printed here.
 * Exit status 1 when any result was not as scripted.
 *
 * Arguments: seconds, threads.
 */
public final class BridgeLoad {
    private static final int SNAPSHOT_DATA = 64;
    private static final String[] PROTOCOLS = {"APPC", "NetBios", "APPN", "TCPIP", "CPIC", "IPXSPX"};
    private static final String[] AUTHENTICATIONS = {"SERVER", "CLIENT", "DCS"};

    private static final AtomicLong calls = new AtomicLong();
    private static final AtomicLong wrong = new AtomicLong();
    private static final AtomicLong reportsExpected = new AtomicLong();
    private static final List<String> firstFaults = new ArrayList<>();

    public static void main(String[] args) throws InterruptedException {
        int seconds = Integer.parseInt(args[0]);
        int threads = Integer.parseInt(args[1]);
        QuietDouble.quiet(true);
        for (int t = 0; t < threads; t++) script(t);

        long deadline = System.nanoTime() + seconds * 1_000_000_000L;
        List<Thread> workers = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            final int profile = t;
            Thread worker = new Thread(() -> work(profile, deadline), "load-" + t);
            workers.add(worker);
            worker.start();
        }
        for (Thread worker : workers) worker.join();
        QuietDouble.flushStdout();

        System.err.printf("load-bridge: %d threads for %d s with -Xcheck:jni: %d native calls, %d results"
                          + " not as scripted%n", threads, seconds, calls.get(), wrong.get());
        synchronized (firstFaults) {
            for (String fault : firstFaults) System.err.println("load-bridge:   " + fault);
        }
        System.err.println("load-bridge: reports expected " + reportsExpected.get());
        System.exit(wrong.get() == 0 ? 0 : 1);
    }

    private static boolean failing(int t) {
        return t % 2 == 1;
    }

    /**
     * Sticky answers of thread t's profile. SQLCODEs differ per thread (and
     * from the codes that the natives tell apart), and so do their messages.
     */
    private static void script(int t) {
        byte[] data = new byte[SNAPSHOT_DATA];
        Arrays.fill(data, (byte) (t + 1));
        QuietDouble.stickData(t, "qorGetSnapshot", data);
        QuietDouble.stickValue(t, "qorBeginContext", 0x1000 + t);
        if (failing(t)) {
            QuietDouble.stick(t, "qorAttach", -(2100 + t), 0, "attach refused " + t);
            QuietDouble.stick(t, "qorBeginContext", -(2200 + t), 0, "begin failed " + t);
            QuietDouble.stick(t, "qorGetCurrentContext", -(2300 + t), 0, "no current context " + t);
            QuietDouble.stick(t, "qorDetachFromContext", -(2400 + t), 0, "detach failed " + t);
            QuietDouble.stick(t, "qorGetSnapshotSize", -(2500 + t), 0, "size failed " + t);
            QuietDouble.stick(t, "qorGetSnapshot", 0, -1, null);
            QuietDouble.stick(t, "qorMonitorSwitches", -(2600 + t), 0, "switches failed " + t);
            QuietDouble.stick(t, "qorCatalogDatabase", -1005, 0, "alias already catalogued");
            QuietDouble.stick(t, "qorUncatalogNode", -(2700 + t), 0, "node not found " + t);
            QuietDouble.stick(t, "qorOpenNodeScan", 1037, 0, null);
            QuietDouble.stick(t, "qorOpenDatabaseScan", -1031, 0, null);
        } else {
            QuietDouble.stickValue(t, "qorGetSnapshotSize", 4096 + t);
            QuietDouble.stickValue(t, "qorOpenNodeScan", 3 + t);
            QuietDouble.stickData(t, "qorOpenNodeScan",
                                  QuietDouble.node("N" + t, "comment " + t, t, "host" + t, "svc" + t));
            QuietDouble.stickValue(t, "qorOpenDatabaseScan", 2 + t);
            QuietDouble.stickData(t, "qorOpenDatabaseScan", QuietDouble.database("A" + t, "D" + t, "N" + t, t));
        }
    }

    private static void work(int t, long deadline) {
        QuietDouble.useProfile(t);
        ZelMonitor monitor = new ZelMonitor();
        try {
            while (System.nanoTime() < deadline) round(monitor, t);
        } catch (Throwable e) {
            fault(t, "thrown: " + e);
        }
    }

    /** Every native once, each result checked against thread t's profile. */
    private static void round(ZelMonitor m, int t) {
        boolean f = failing(t);
        Vector<String> e = new Vector<>();
        check(t, "instanceAttachNative", m.instanceAttachNative("node" + t, "user", "pw", e), e,
              f ? -1 : 0, f ? List.of("attach refused " + t) : List.of());
        e = new Vector<>();
        check(t, "createContextNative", m.createContextNative(0, e), e,
              f ? -1 : 0, f ? List.of("begin failed " + t) : List.of());
        e = new Vector<>();
        check(t, "attachToContextNative", m.attachToContextNative(0, e), e,
              0, f ? List.of("no current context " + t) : List.of());
        e = new Vector<>();
        check(t, "detachFromContextNative", m.detachFromContextNative(0, e), e,
              f ? -1 : 0, f ? List.of("no current context " + t, "detach failed " + t) : List.of());
        e = new Vector<>();
        check(t, "deleteContextNative", m.deleteContextNative(0, e), e,
              0, f ? List.of("no current context " + t, "detach failed " + t) : List.of());
        e = new Vector<>();
        check(t, "getSnapShotSizeNative", m.getSnapShotSizeNative(1, "DB" + t, e), e,
              f ? -1 : 4096 + t, f ? List.of("size failed " + t) : List.of());

        e = new Vector<>();
        byte[] buffer = new byte[2 * SNAPSHOT_DATA];
        Arrays.fill(buffer, (byte) -1);
        check(t, "getSnapShotNative", m.getSnapShotNative(1, "DB" + t, buffer, e), e, f ? -1 : 0, List.of());
        for (int i = 0; i < buffer.length; i++) {
            byte expected = i < SNAPSHOT_DATA ? (byte) (t + 1) : (byte) -1;
            if (buffer[i] != expected) {
                fault(t, "getSnapShotNative: byte " + i + " is " + buffer[i] + ", expected " + expected);
                break;
            }
        }

        e = new Vector<>();
        check(t, "setSwitchNative", m.setSwitchNative(new int[] {1, 1, 0, 0, 1, t}, e), e,
              f ? -1 : 0, f ? List.of("switches failed " + t) : List.of());
        check(t, "catalogDBNative", m.catalogDBNative("host" + t, "svc", "DB" + t, "AL" + t, "N" + t, "N"),
              null, f ? -2 : 0, null);
        check(t, "uncatalogDBNative", m.uncatalogDBNative("AL" + t, "AL" + t, "N" + t, "N"), null, f ? -1 : 0, null);
        if (f) reportsExpected.addAndGet(11);

        Vector<String> list = new Vector<>(List.of("earlier"));
        m.getHostsListNative(list);
        List<String> nodes = new ArrayList<>(List.of("earlier"));
        if (f) {
            nodes.add("No nodes");
        } else {
            for (int i = 0; i < 3 + t; i++)
                nodes.addAll(List.of("N" + t, "comment " + t, "host" + t, "svc" + t, PROTOCOLS.length > t ? PROTOCOLS[t] : "LOCAL"));
        }
        check(t, "getHostsListNative", 0, list, 0, nodes);

        list = new Vector<>(List.of("earlier"));
        m.getDatabaseAliasNative(list);
        List<String> databases = new ArrayList<>(List.of("earlier"));
        if (f) {
            databases.add("No directories");
        } else {
            for (int i = 0; i < 2 + t; i++)
                databases.addAll(List.of("A" + t, "D" + t, "N" + t, t < AUTHENTICATIONS.length ? AUTHENTICATIONS[t] : "NONE"));
        }
        check(t, "getDatabaseAliasNative", 0, list, 0, databases);
    }

    private static void check(int t, String name, int result, List<String> strings, int expected,
                              List<String> expectedStrings) {
        calls.incrementAndGet();
        if (result != expected) {
            fault(t, name + ": result " + result + ", expected " + expected);
        } else if (expectedStrings != null && !expectedStrings.equals(strings)) {
            fault(t, name + ": vector " + strings + ", expected " + expectedStrings);
        }
    }

    private static void fault(int t, String what) {
        wrong.incrementAndGet();
        synchronized (firstFaults) {
            if (firstFaults.size() < 10) firstFaults.add("thread " + t + ": " + what);
        }
    }
}
