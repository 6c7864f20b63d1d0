package zeltest;

import static org.junit.jupiter.api.Assertions.assertEquals;

import com.moravex.velmar.zel.ZelMonitor;
import java.io.ByteArrayOutputStream;
import java.util.ArrayList;
import java.util.List;
import java.util.Vector;
import java.util.concurrent.Callable;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import org.junit.jupiter.api.Test;

// The context and listing natives called from several Java threads at once,
// as the monitor calls them. The double gives each thread a context of its
// own: each thread's get-current and the attach or detach that follows it
// must act on that thread's context, never on one another thread's
// get-current wrote in between, and each listing must come out whole.
class ThreadsTest {
    private static final int THREADS = 8;
    private static final int ROUNDS = 200;

    private static byte[] entries(byte[]... e) {
        ByteArrayOutputStream all = new ByteArrayOutputStream();
        for (byte[] one : e) all.writeBytes(one);
        return all.toByteArray();
    }

    @Test
    void contextAndListingNativesOnSeveralThreadsAtOnce() throws Exception {
        QorDouble.reset();
        QorDouble.threadContexts(true);
        byte[] nodes = entries(ListingsTest.node("NODE1", "first", 3, "h1", "s1"),
                               ListingsTest.node("NODE2", "café", 1, "h2", "s2"));
        byte[] databases = entries(ListingsTest.database("AL1", "DB1", "NODE1", 0),
                                   ListingsTest.database("AL2", "DB2", "NODE2", 2));
        for (int i = 0; i < THREADS * ROUNDS; i++) {
            QorDouble.script("qorOpenNodeScan", 0, 0, null);
            QorDouble.scriptValue("qorOpenNodeScan", 2);
            QorDouble.scriptData("qorOpenNodeScan", nodes);
            QorDouble.script("qorOpenDatabaseScan", 0, 0, null);
            QorDouble.scriptValue("qorOpenDatabaseScan", 2);
            QorDouble.scriptData("qorOpenDatabaseScan", databases);
        }
        List<String> nodeList = List.of("NODE1", "first", "h1", "s1", "TCPIP", "NODE2", "café", "h2", "s2", "NetBios");
        List<String> databaseList = List.of("AL1", "DB1", "NODE1", "SERVER", "AL2", "DB2", "NODE2", "DCS");

        ZelMonitor monitor = new ZelMonitor();
        Vector<String> errors = new Vector<>();
        assertEquals(0, monitor.createContextNative(0, errors));
        ConcurrentLinkedQueue<String> faults = new ConcurrentLinkedQueue<>();
        CyclicBarrier start = new CyclicBarrier(THREADS);
        List<Callable<Void>> tasks = new ArrayList<>();
        for (int t = 0; t < THREADS; t++) {
            tasks.add(() -> {
                start.await();
                for (int r = 0; r < ROUNDS; r++) {
                    Vector<String> own = new Vector<>();
                    if (monitor.attachToContextNative(0, own) != 0) faults.add("attach failed");
                    Vector<String> list = new Vector<>();
                    monitor.getHostsListNative(list);
                    if (!list.equals(nodeList)) faults.add("nodes " + list);
                    list.clear();
                    monitor.getDatabaseAliasNative(list);
                    if (!list.equals(databaseList)) faults.add("databases " + list);
                    if (monitor.detachFromContextNative(0, own) != 0) faults.add("detach failed");
                    if (!own.isEmpty()) faults.add("errors " + own);
                }
                return null;
            });
        }
        ExecutorService pool = Executors.newFixedThreadPool(THREADS);
        try {
            for (Future<Void> done : pool.invokeAll(tasks)) done.get();
        } finally {
            pool.shutdown();
        }
        assertEquals(List.of(), new ArrayList<>(faults).subList(0, Math.min(faults.size(), 5)));
        assertEquals(0, QorDouble.foreignContexts(), "attaches and detaches that got another thread's context");
        long attaches = QorDouble.ops().stream().filter("qorAttachToContext"::equals).count();
        assertEquals(THREADS * ROUNDS, attaches);
        assertEquals(0, monitor.deleteContextNative(0, errors));
        assertEquals(List.of(), errors);
    }
}
