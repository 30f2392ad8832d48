// A stand-in for the Flash player driver that speaks its protocol without a
// browser, so the renderer's threading can be tested quickly and under
// ThreadSanitizer. Root variables live in a map. Entry actions:
//   PrepareVars   sends Notice/PrepareVars, then answers with every
//                 variable (as the movie's script does before the real
//                 driver's entry returns)
//   NoticeOnly    the same, answered without the variables (as an older
//                 driver)
//   Hang          never answers
//   Die           exits at once without answering
//   CloseWindow   reports the window closed, then exits
//   anything else answers at once
// A click sends Button/<the variable ClickSends, or "Configure">.
// A set of the name "Refused" fails; getAll answers every variable (as a
// form-encoded text); a get
// of "RequestCount" answers how many requests came before it.
import readline from 'node:readline';

const vars = new Map();
const send = (message) => process.stdout.write(`${JSON.stringify(message)}\n`);

let requests = 0;
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const request = JSON.parse(line);
  requests += 1;
  const answer = (result = null) => send({ id: request.id, ok: true, result });
  switch (request.op) {
    case 'open':
      answer({ url: request.movie, framesLoaded: 3, totalFrames: 3, times: { totalMs: 1 } });
      break;
    case 'set':
      if (request.name === 'Refused') {
        send({ id: request.id, ok: false, error: 'refused by the movie' });
        break;
      }
      vars.set(request.name, request.value);
      if (!request.quiet) answer();
      break;
    case 'sets':
      // Pair i is the set of the id request.id + i.
      for (let i = 0; i < request.pairs.length; i += 2) {
        if (request.pairs[i] === 'Refused') {
          send({ id: request.id + i / 2, ok: false, error: 'refused by the movie' });
          continue;
        }
        vars.set(request.pairs[i], request.pairs[i + 1]);
      }
      break;
    case 'get':
      if (request.name === 'RequestCount') {
        answer(String(requests - 1));
        break;
      }
      answer(vars.has(request.name) ? vars.get(request.name) : null);
      break;
    case 'getAll':
      // One form-encoded text, as the bridge's reads answer.
      answer(new URLSearchParams([...vars]).toString());
      break;
    case 'entry':
      if (request.name === 'Hang') break;
      if (request.name === 'Die') process.exit(3);
      if (request.name === 'CloseWindow') {
        send({ event: 'closed', reason: 'window closed' });
        process.exit(0);
      }
      if (request.name === 'PrepareVars' || request.name === 'NoticeOnly') {
        send({ event: 'fscommand', command: 'Notice', args: 'PrepareVars' });
      }
      answer(request.name === 'PrepareVars' ? { variables: new URLSearchParams([...vars]).toString() } : null);
      break;
    case 'click':
      send({ event: 'fscommand', command: 'Button', args: vars.get('ClickSends') ?? 'Configure' });
      answer();
      break;
    case 'close':
      answer();
      process.exit(0);
      break;
    default:
      send({ id: request.id, ok: false, error: `unknown op ${request.op}` });
  }
});
