#!/usr/bin/env node
import { ControlClient, ControlError } from "./control-client.js";

const HELP = `Usage: node dist/control.js COMMAND [JSON]

Talks to the stand-in engine's control listener (port from ~/.vostrel/standin-control.json,
or STANDIN_CONTROL_PORT).

  info | log | reset | rotate | announce | jobs | exit
  fault '{"path":"/v1/meta","status":503}'
  push '{"type":"resnapshot"}'         push-text TEXT        push-binary BASE64
  event '{"kind":"agent.status","payload":{"status":"idle"},"agent_id":"..."}'
  close-streams '{"code":4401}'        refuse-streams STATUS
  world '{"meta":{"api_version":"2.0"}}'   inbox '{"kind":"question","agent_id":"..."}'
  call METHOD PATH [JSON]
`;

async function main(args: string[]): Promise<unknown> {
  const [command, arg, extra] = args;
  const json = (text: string | undefined): never => (text === undefined ? undefined : JSON.parse(text)) as never;
  const port = Number(process.env.STANDIN_CONTROL_PORT);
  const client = port > 0 ? new ControlClient(port) : await ControlClient.fromHome(undefined, 2000);
  switch (command) {
    case "info": return client.info();
    case "log": return client.log(Number(arg ?? 0));
    case "reset": return client.reset();
    case "rotate": return client.rotateToken();
    case "announce": return client.announce();
    case "jobs": return client.jobs();
    case "exit": return client.exit();
    case "fault": return client.fault(json(arg));
    case "push": return client.pushMessage(json(arg));
    case "push-text": return client.pushText(arg ?? "");
    case "push-binary": return client.pushBinary(Buffer.from(arg ?? "", "base64"));
    case "event": return client.call("POST", "/events", json(arg));
    case "close-streams": return client.closeStreams(json(arg) ?? {});
    case "refuse-streams": return client.refuseStreams(Number(arg));
    case "world": return client.patchWorld(json(arg));
    case "inbox": return client.addInboxItem(json(arg));
    case "call": return client.call(arg ?? "GET", extra ?? "/info", json(args[3]));
    default:
      process.stdout.write(HELP);
      return undefined;
  }
}

main(process.argv.slice(2)).then(
  (value) => {
    if (value !== undefined) process.stdout.write(JSON.stringify(value, null, 2) + "\n");
  },
  (error: unknown) => {
    process.stderr.write(`standin control: ${error instanceof ControlError || error instanceof Error ? error.message : String(error)}\n`);
    process.exitCode = 1;
  },
);
