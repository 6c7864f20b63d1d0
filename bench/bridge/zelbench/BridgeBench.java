package zelbench;

import com.moravex.velmar.zel.ZelMonitor;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Vector;

/**
 * What each zellib native costs beside a baseline that makes the same JNI
 * calls and nothing else, both measured in this run against the double in
 * quiet mode. Prints a table; passes or fails nothing on a time.
 */
public final class BridgeBench {
    private static final int ROUNDS = 15;
    private static final long BATCH_NANOS = 20_000_000L;
    private static final long WARMUP_NANOS = 300_000_000L;
    private static final int LARGEST_DIRECTORY = 65535;

    private final ZelMonitor monitor = new ZelMonitor();
    private final Baseline baseline = new Baseline();
    private final Vector<String> errors = new Vector<>();
    private final Vector<String> list = new Vector<>();
    private final List<String[]> table = new ArrayList<>();
    private int missed;

    public static void main(String[] args) {
        QuietDouble.quiet(true);
        // Twice: as a JVM started by hand (no progress record), then as one
        // that the service watches (every native records its start and return).
        for (boolean progress : new boolean[] {false, true}) {
            QuietDouble.recordProgress(progress);
            System.out.printf("bridge benchmark: progress recording %s%n", progress ? "ON" : "OFF");
            new BridgeBench().run();
        }
    }

    private void run() {
        byte[] snapshot = new byte[1024];
        int[] switches = {1, 0, 1, 0, 1, 0};
        directory(1);
        QuietDouble.stickValue(0, "qorGetSnapshotSize", 4096);

        perCall("instanceAttachNative",
                () -> monitor.instanceAttachNative("NODE0001", "monitor", "secret", errors),
                () -> baseline.instanceAttachNative("NODE0001", "monitor", "secret", errors), 1.3);
        perCall("uncatalogDBNative",
                () -> monitor.uncatalogDBNative("SAMPLEDB", "SAMPLEDB", "NODE0001", "N"),
                () -> baseline.uncatalogDBNative("SAMPLEDB", "SAMPLEDB", "NODE0001", "N"), 1.3);
        perCall("catalogDBNative",
                () -> monitor.catalogDBNative("dbhost.example.net", "50000", "SAMPLE", "SAMPLEDB", "NODE0001", "N"),
                () -> baseline.catalogDBNative("dbhost.example.net", "50000", "SAMPLE", "SAMPLEDB", "NODE0001", "N"),
                1.3);
        sameList("getHostsListNative", () -> monitor.getHostsListNative(list), () -> baseline.getHostsListNative(list));
        perCall("getHostsListNative (1 entry)",
                () -> monitor.getHostsListNative(list), () -> baseline.getHostsListNative(list), 1.3);
        sameList("getDatabaseAliasNative",
                 () -> monitor.getDatabaseAliasNative(list), () -> baseline.getDatabaseAliasNative(list));
        perCall("getDatabaseAliasNative (1 entry)",
                () -> monitor.getDatabaseAliasNative(list), () -> baseline.getDatabaseAliasNative(list), 1.3);
        perCall("getSnapShotSizeNative",
                () -> monitor.getSnapShotSizeNative(1, "SAMPLEDB", errors),
                () -> baseline.getSnapShotSizeNative(1, "SAMPLEDB", errors), 1.3);
        perCall("getSnapShotNative (1 KiB)",
                () -> monitor.getSnapShotNative(1, "SAMPLEDB", snapshot, errors),
                () -> baseline.getSnapShotNative(1, "SAMPLEDB", snapshot, errors), 1.3);
        perCall("setSwitchNative",
                () -> monitor.setSwitchNative(switches, errors), () -> baseline.setSwitchNative(switches, errors), 1.3);
        perCall("createContextNative",
                () -> monitor.createContextNative(0, errors), () -> baseline.createContextNative(0, errors), 1.3);
        perCall("deleteContextNative",
                () -> monitor.deleteContextNative(0, errors), () -> baseline.deleteContextNative(0, errors), 1.3);
        perCall("attachToContextNative",
                () -> monitor.attachToContextNative(0, errors), () -> baseline.attachToContextNative(0, errors), 1.3);
        perCall("detachFromContextNative",
                () -> monitor.detachFromContextNative(0, errors),
                () -> baseline.detachFromContextNative(0, errors), 1.3);
        if (!errors.isEmpty()) throw new IllegalStateException("a native reported a failure: " + errors.get(0));

        directory(LARGEST_DIRECTORY);
        sameList("getHostsListNative", () -> monitor.getHostsListNative(list), () -> baseline.getHostsListNative(list));
        perCall("getHostsListNative (65535 entries)",
                () -> monitor.getHostsListNative(list), () -> baseline.getHostsListNative(list), 1.2);
        sameList("getDatabaseAliasNative",
                 () -> monitor.getDatabaseAliasNative(list), () -> baseline.getDatabaseAliasNative(list));
        perCall("getDatabaseAliasNative (65535 entries)",
                () -> monitor.getDatabaseAliasNative(list), () -> baseline.getDatabaseAliasNative(list), 1.2);
        list.clear();
        list.trimToSize();

        for (int mib : new int[] {1, 16}) {
            byte[] buffer = new byte[mib << 20];
            perCall("getSnapShotNative (" + mib + " MiB) vs elements pair",
                    () -> monitor.getSnapShotNative(1, "SAMPLEDB", buffer, errors),
                    () -> Baseline.elementsPair(buffer), 1.1);
        }
        print();
    }

    /** Has the double list n copies of one entry of each directory; the baselines append as many. */
    private static void directory(int entries) {
        QuietDouble.stickValue(0, "qorOpenNodeScan", entries);
        QuietDouble.stickData(0, "qorOpenNodeScan",
                              QuietDouble.node("NODE0001", "Benchmark node directory entry", 3,
                                               "dbhost.example.net", "50000"));
        QuietDouble.stickValue(0, "qorOpenDatabaseScan", entries);
        QuietDouble.stickData(0, "qorOpenDatabaseScan", QuietDouble.database("SAMPLEDB", "SAMPLE", "NODE0001", 0));
        Baseline.directoryEntries(entries);
    }

    /** A baseline that appended other strings than the native would measure something else. */
    private void sameList(String name, Runnable nativeCall, Runnable baselineCall) {
        list.clear();
        nativeCall.run();
        List<String> fromNative = new ArrayList<>(list);
        list.clear();
        baselineCall.run();
        if (!fromNative.equals(list))
            throw new IllegalStateException(name + ": the baseline appends other strings than the native");
        list.clear();
    }

    /**
     * Warms both up, sizes a batch to about BATCH_NANOS, then runs ROUNDS
     * rounds of one batch each, native and baseline in turns (which goes
     * first alternates). A side's figure is the median over the rounds of
     * the mean time per call in its batch. The lists are emptied between
     * batches, untimed.
     */
    private void perCall(String name, Runnable nativeCall, Runnable baselineCall, double target) {
        int calls = Math.max(warmUp(nativeCall), warmUp(baselineCall));
        double[] nativeNs = new double[ROUNDS];
        double[] baselineNs = new double[ROUNDS];
        for (int round = 0; round < ROUNDS; round++) {
            if (round % 2 == 0) {
                nativeNs[round] = batch(nativeCall, calls);
                baselineNs[round] = batch(baselineCall, calls);
            } else {
                baselineNs[round] = batch(baselineCall, calls);
                nativeNs[round] = batch(nativeCall, calls);
            }
        }
        double n = median(nativeNs);
        double b = median(baselineNs);
        double ratio = n / b;
        boolean met = ratio <= target;
        if (!met) missed++;
        table.add(new String[] {name, String.format("%.0f", n), String.format("%.0f", b),
                                String.format("%.3f", ratio), String.format("%.1fx", target),
                                met ? "met" : "MISSED"});
    }

    /** Runs call for WARMUP_NANOS (at least 3 times); returns the calls that fill a batch. */
    private int warmUp(Runnable call) {
        long start = System.nanoTime();
        long count = 0;
        long elapsed;
        do {
            call.run();
            count++;
            if (count % 64 == 0 || count < 64) list.clear();
            elapsed = System.nanoTime() - start;
        } while (elapsed < WARMUP_NANOS || count < 3);
        list.clear();
        return (int) Math.max(1, Math.min(Integer.MAX_VALUE, count * BATCH_NANOS / elapsed));
    }

    private double batch(Runnable call, int calls) {
        // Long batches of appends would grow the list without bound.
        int chunk = Math.max(1, Math.min(calls, 1000));
        long total = 0;
        for (int done = 0; done < calls; done += chunk) {
            int n = Math.min(chunk, calls - done);
            long start = System.nanoTime();
            for (int i = 0; i < n; i++) call.run();
            total += System.nanoTime() - start;
            list.clear();
        }
        return (double) total / calls;
    }

    private static double median(double[] values) {
        double[] sorted = values.clone();
        Arrays.sort(sorted);
        return sorted[sorted.length / 2];
    }

    private void print() {
        System.out.printf("bridge benchmark: JVM %s, WITHOUT -Xcheck:jni (JNI checks off for timing);%n",
                          System.getProperty("java.vm.version"));
        System.out.printf("  client-library double in quiet mode (answers at once, SQLCODE 0, records nothing);%n");
        System.out.printf("  each figure: median over %d rounds of the mean ns per call in a ~%d ms batch%n",
                          ROUNDS, BATCH_NANOS / 1_000_000);
        String format = "%-48s %16s %16s %7s %7s  %s%n";
        System.out.printf(format, "name", "native ns/call", "baseline ns/call", "ratio", "target", "result");
        for (String[] row : table) System.out.printf(format, (Object[]) row);
        System.out.printf("bridge benchmark: %d of %d targets met%n", table.size() - missed, table.size());
    }
}
