import { isObject, type Json, type JsonObject } from "./json.js";
import type { World } from "./world.js";

export type Step = string | JsonObject;

export interface JobPlan {
  steps: Step[];
  step_ms: number;
  outcome: "done" | "failed";
  result: Json;
  error: JsonObject;
  // A held job reports its steps and then waits for the control listener to finish it.
  hold: boolean;
}

export interface Job {
  id: string;
  kind: string;
  state: "running" | "done" | "failed";
  lines: string[];
  plan: JobPlan;
  onDone?: (result: Json) => Json | void;
  timer?: NodeJS.Timeout;
}

const DEFAULT_PLAN: JobPlan = { steps: [], step_ms: 25, outcome: "done", result: {}, error: { message: "the job failed" }, hold: false };

function planFrom(value: Json | undefined): Partial<JobPlan> {
  return isObject(value) ? (value as unknown as Partial<JobPlan>) : {};
}

// Long operations answer a job id at once and report through job.* events, as the engine's do.
export class Jobs {
  private jobs = new Map<string, Job>();
  private counter = 0;

  constructor(private world: World) {}

  start(kind: string, defaults: Partial<JobPlan>, onDone?: Job["onDone"]): string {
    const plan: JobPlan = { ...DEFAULT_PLAN, ...defaults, ...planFrom(this.world.jobs.default), ...planFrom(this.world.jobs[kind]) };
    const id = `job-${++this.counter}`;
    const job: Job = { id, kind, state: "running", lines: [], plan, onDone };
    this.jobs.set(id, job);
    this.schedule(job, 0);
    return id;
  }

  list(): JsonObject[] {
    return [...this.jobs.values()].map((job) => ({ job: job.id, kind: job.kind, state: job.state }));
  }

  progress(id: string, payload: JsonObject): boolean {
    const job = this.jobs.get(id);
    if (!job || job.state !== "running") return false;
    this.world.emit("job.progress", { ...payload, job: id });
    return true;
  }

  finish(id: string, outcome: { ok: boolean; result?: Json; error?: JsonObject }): boolean {
    const job = this.jobs.get(id);
    if (!job || job.state !== "running") return false;
    clearTimeout(job.timer);
    if (outcome.ok) this.succeed(job, outcome.result ?? job.plan.result);
    else this.fail(job, outcome.error ?? job.plan.error);
    return true;
  }

  stopAll(): void {
    for (const job of this.jobs.values()) clearTimeout(job.timer);
  }

  private schedule(job: Job, index: number): void {
    job.timer = setTimeout(() => this.step(job, index), job.plan.step_ms);
  }

  private step(job: Job, index: number): void {
    if (job.state !== "running") return;
    const step = job.plan.steps[index];
    if (step !== undefined) {
      this.world.emit("job.progress", { ...stepPayload(step), job: job.id });
      const line = typeof step === "string" ? step : typeof step.line === "string" ? step.line : typeof step.text === "string" ? step.text : null;
      if (line !== null) job.lines.push(line);
      this.schedule(job, index + 1);
      return;
    }
    if (job.plan.hold) return;
    if (job.plan.outcome === "failed") this.fail(job, job.plan.error);
    else this.succeed(job, job.plan.result);
  }

  private succeed(job: Job, result: Json): void {
    job.state = "done";
    const changed = job.onDone?.(result);
    this.world.emit("job.done", { job: job.id, result: changed ?? result, job_kind: job.kind });
  }

  private fail(job: Job, error: JsonObject): void {
    job.state = "failed";
    const tail = Array.isArray(error.tail) ? error.tail : job.lines.slice(-20);
    this.world.emit("job.failed", { job: job.id, error: { ...error, tail }, job_kind: job.kind });
  }
}

function stepPayload(step: Step): JsonObject {
  if (typeof step !== "string") return step;
  return /^https?:\/\//.test(step) ? { url: step, line: step } : { line: step };
}
