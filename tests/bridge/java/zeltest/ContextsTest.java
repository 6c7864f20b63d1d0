package zeltest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;

import com.moravex.velmar.zel.ZelMonitor;
import java.util.List;
import java.util.Vector;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

class ContextsTest {
    private final ZelMonitor monitor = new ZelMonitor();
    private final Vector<String> errors = new Vector<>();

    @BeforeEach
    void reset() {
        QorDouble.reset();
    }

    @Test
    void createSetsTheTypeThenBegins() {
        String out = QorDouble.captured(() -> assertEquals(0, monitor.createContextNative(7, errors)));
        assertEquals(List.of("qorSetContextType", "qorBeginContext"), QorDouble.ops());
        assertEquals(0, QorDouble.callArg(0, 0));
        int begin = QorDouble.find("qorBeginContext");
        assertNotEquals(0, QorDouble.callArg(begin, 0));
        assertEquals(0, QorDouble.callArg(begin, 1));
        assertEquals(0, QorDouble.callArg(begin, 2));
        assertEquals("", out);
        assertEquals(List.of(), errors);
    }

    @Test
    void theContextTypeIsNeverJudged() {
        QorDouble.script("qorSetContextType", 0, -1, "never shown");
        String out = QorDouble.captured(() -> assertEquals(0, monitor.createContextNative(0, errors)));
        assertEquals("", out);
        assertEquals(List.of(), errors);
    }

    @Test
    void aFailedBeginIsReported() {
        QorDouble.script("qorBeginContext", -1040, 0, "SQL1040N too many contexts");
        String out = QorDouble.captured(() -> assertEquals(-1, monitor.createContextNative(0, errors)));
        assertEquals("Zel: Create context -> Begin context...\nSQL1040N too many contexts\n", out);
        assertEquals(List.of("SQL1040N too many contexts"), errors);
    }

    // Every step runs and every failed one is reported in step order; the last
    // step alone decides the result.
    @Test
    void deleteReportsEachFailedStepAndTheEndDecides() {
        record Case(int current, int detach, int end, int result, String out, List<String> errors) {}
        List<Case> cases = List.of(
            new Case(0, -1, 0, 0, "Zel: Delete context -> Detach from context...\nd\n", List.of("d")),
            new Case(0, 0, -1, -1, "Zel: Delete context -> End context...\ne\n", List.of("e")),
            new Case(-1, -1, -1, -1,
                     "Zel: Delete context -> Get current context...\nc\n"
                     + "Zel: Delete context -> Detach from context...\nd\n"
                     + "Zel: Delete context -> End context...\ne\n",
                     List.of("c", "d", "e")),
            new Case(5, 7, 100, 0, "", List.of()));
        for (Case c : cases) {
            QorDouble.reset();
            errors.clear();
            QorDouble.script("qorGetCurrentContext", c.current, 0, "c");
            QorDouble.script("qorDetachFromContext", c.detach, 0, "d");
            QorDouble.script("qorEndContext", c.end, 0, "e");
            String out = QorDouble.captured(() -> assertEquals(c.result, monitor.deleteContextNative(0, errors), c.toString()));
            assertEquals(List.of("qorGetCurrentContext", "qorDetachFromContext", "qorEndContext"),
                         QorDouble.ops().stream().filter(op -> !op.equals("qorGetErrorMessage")).toList());
            assertEquals(c.out, out, c.toString());
            assertEquals(c.errors, errors, c.toString());
        }
    }

    @Test
    void attachAndDetachRunTheirSecondStepAfterAFailedFirst() {
        record Case(boolean attach, int current, int second, int result, String out) {}
        List<Case> cases = List.of(
            new Case(true, -1, 0, 0, "Zel: Attach to context -> Get current context...\nc\n"),
            new Case(true, 0, -1, -1, "Zel: Attach to context -> Attach to context...\ns\n"),
            new Case(false, -1, 0, 0, "Zel: Detach from context -> Get current context...\nc\n"),
            new Case(false, 0, -1, -1, "Zel: Detach from context -> Detach from context...\ns\n"),
            new Case(false, 1, 1, 0, ""));
        for (Case c : cases) {
            QorDouble.reset();
            errors.clear();
            String second = c.attach ? "qorAttachToContext" : "qorDetachFromContext";
            QorDouble.script("qorGetCurrentContext", c.current, 0, "c");
            QorDouble.script(second, c.second, 0, "s");
            String out = QorDouble.captured(() -> assertEquals(c.result,
                c.attach ? monitor.attachToContextNative(0, errors) : monitor.detachFromContextNative(0, errors),
                c.toString()));
            assertEquals(1, QorDouble.ops().stream().filter(second::equals).count(), c.toString());
            assertEquals(c.out, out, c.toString());
            assertEquals(c.out.isEmpty() ? 0 : 1, errors.size(), c.toString());
        }
    }

    // The handle the library writes is what later calls receive, through the
    // same variable, until the library writes it again.
    @Test
    void theSharedContextIsCarriedFromCallToCall() {
        QorDouble.script("qorBeginContext", 0, 0, null);
        QorDouble.scriptValue("qorBeginContext", 0x1234);
        monitor.createContextNative(0, errors);
        QorDouble.script("qorBeginContext", 0, 0, null);
        QorDouble.scriptValue("qorBeginContext", 0x2345);
        monitor.createContextNative(0, errors);
        monitor.attachToContextNative(0, errors);        // get-current writes nothing
        QorDouble.script("qorGetCurrentContext", 0, 0, null);
        QorDouble.scriptValue("qorGetCurrentContext", 0x5678);
        monitor.detachFromContextNative(0, errors);
        monitor.deleteContextNative(0, errors);

        int firstBegin = QorDouble.find("qorBeginContext", 0);
        int secondBegin = QorDouble.find("qorBeginContext", 1);
        long variable = QorDouble.callArg(firstBegin, 0);
        assertEquals(variable, QorDouble.callArg(secondBegin, 0));
        assertEquals(0x1234, QorDouble.callArg(secondBegin, 3));   // the first is replaced, not ended
        assertFalse(QorDouble.ops().subList(0, secondBegin).contains("qorEndContext"));
        assertEquals(0x2345, QorDouble.callArg(QorDouble.find("qorAttachToContext"), 0));
        assertEquals(0x5678, QorDouble.callArg(QorDouble.find("qorDetachFromContext", 0), 0));
        assertEquals(0x5678, QorDouble.callArg(QorDouble.find("qorDetachFromContext", 1), 0));
        int end = QorDouble.find("qorEndContext");
        assertEquals(variable, QorDouble.callArg(end, 0));
        assertEquals(variable, QorDouble.callArg(QorDouble.find("qorGetCurrentContext"), 0));
        assertEquals(0x5678, QorDouble.callArg(end, 3));
        assertEquals(List.of(), errors);
    }

    // A get-current that gives the calling thread no context (it has none,
    // whether the library calls that a success or a failure) does not lose
    // the context that create began: the next step receives that one. Once
    // a delete has ended it, it is no longer handed on.
    @Test
    void theBegunContextIsKeptForAThreadThatHasNone() {
        QorDouble.script("qorBeginContext", 0, 0, null);
        QorDouble.scriptValue("qorBeginContext", 0x1234);
        monitor.createContextNative(0, errors);
        QorDouble.scriptValue("qorGetCurrentContext", 0);
        assertEquals(0, monitor.attachToContextNative(0, errors));
        QorDouble.script("qorGetCurrentContext", -1445, 0, "no context");
        QorDouble.scriptValue("qorGetCurrentContext", 0);
        assertEquals(0, monitor.attachToContextNative(0, errors));
        QorDouble.script("qorGetCurrentContext", 0, 0, null);
        QorDouble.scriptValue("qorGetCurrentContext", 0x5678);   // a context of the thread's own
        assertEquals(0, monitor.detachFromContextNative(0, errors));
        QorDouble.scriptValue("qorGetCurrentContext", 0);
        QorDouble.script("qorEndContext", 0, 0, null);
        QorDouble.scriptValue("qorEndContext", 0);
        assertEquals(0, monitor.deleteContextNative(0, errors));
        QorDouble.scriptValue("qorGetCurrentContext", 0);
        monitor.attachToContextNative(0, errors);

        assertEquals(0x1234, QorDouble.callArg(QorDouble.find("qorAttachToContext", 0), 0));
        assertEquals(0x1234, QorDouble.callArg(QorDouble.find("qorAttachToContext", 1), 0));
        assertEquals(0x5678, QorDouble.callArg(QorDouble.find("qorDetachFromContext", 0), 0));
        assertEquals(0x1234, QorDouble.callArg(QorDouble.find("qorDetachFromContext", 1), 0));
        assertEquals(0x1234, QorDouble.callArg(QorDouble.find("qorEndContext"), 3));
        assertEquals(0, QorDouble.callArg(QorDouble.find("qorAttachToContext", 2), 0));
        assertEquals(List.of("no context"), errors);
    }

    @Test
    void withoutAnErrorVectorTheReportGoesToStandardOutputOnly() {
        QorDouble.script("qorEndContext", -1, 0, "e");
        String out = QorDouble.captured(() -> assertEquals(-1, monitor.deleteContextNative(0, null)));
        assertEquals("Zel: Delete context -> End context...\ne\n", out);
    }
}
