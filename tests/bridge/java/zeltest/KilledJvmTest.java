package zeltest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.moravex.velmar.zel.ZelMonitor;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Vector;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

// A JVM ended by force right after failing natives (as the service ends a hung
// monitor) has lost none of their reports, and they stand in order with the
// lines that Java printed before and after the calls. Standard output is a
// file, so C's standard output is fully buffered there.
class KilledJvmTest {
    static final String BEFORE = "monitor: before the calls";
    static final String AFTER = "monitor: after the calls";

    /** The monitor: prints, fails two natives, prints, and is killed (SIGKILL) at once. */
    public static final class Monitor {
        public static void main(String[] args) throws Exception {
            ZelMonitor monitor = new ZelMonitor();
            Vector<String> errors = new Vector<>();
            QorDouble.reset();
            QorDouble.script("qorAttach", -30082, 0, "SQL30082N refused");
            System.out.println(BEFORE);
            int attach = monitor.instanceAttachNative("NODE1", "admin", "pw", errors);
            int size = monitor.getSnapShotSizeNative(2, null, errors);
            System.out.println(AFTER + " " + attach + " " + size);
            String pid = Long.toString(ProcessHandle.current().pid());
            new ProcessBuilder("kill", "-KILL", pid).start().waitFor();
            Thread.sleep(Long.MAX_VALUE);
        }
    }

    private static String jarOf(Class<?> c) throws Exception {
        return new File(c.getProtectionDomain().getCodeSource().getLocation().toURI()).getPath();
    }

    @Test
    void noReportIsLostAndEachStandsInOrder(@TempDir Path dir) throws Exception {
        Path out = dir.resolve("out.txt");
        Path err = dir.resolve("err.txt");
        String java = Path.of(System.getProperty("java.home"), "bin", "java").toString();
        Process child = new ProcessBuilder(java, "-Xcheck:jni", "-XX:+DisplayVMOutputToStderr",
                                           "-Djava.library.path=" + System.getProperty("java.library.path"),
                                           "-cp", jarOf(KilledJvmTest.class) + File.pathSeparator + jarOf(QorDouble.class),
                                           Monitor.class.getName())
            .redirectOutput(out.toFile())
            .redirectError(err.toFile())
            .start();
        // A JVM's start and two natives take well under a second; the bound
        // only keeps a child that never kills itself from hanging the run.
        assertTrue(child.waitFor(120, TimeUnit.SECONDS), "the monitor JVM did not end");
        String errText = Files.readString(err, StandardCharsets.ISO_8859_1);
        assertEquals(128 + 9, child.exitValue(), "not ended by SIGKILL: " + errText);
        String expected = BEFORE + "\n"
                          + "Zel: Attach to the instance -> attach...\nSQL30082N refused\n"
                          + "Zel: Get snapshot size -> Parameters check...\nNULL value detected. No action. \n"
                          + AFTER + " -1 -1\n";
        assertEquals(expected, Files.readString(out, StandardCharsets.ISO_8859_1), errText);
    }
}
