// Entry point: builds every component once, in a fixed order, then runs one command.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/cli.h"
#include "app/cli_options.h"
#include "app/config.h"
#include "app/config_env.h"
#include "app/csrf.h"
#include "app/debugger.h"
#include "app/env_reader.h"
#include "app/router_builder.h"
#include "app/server.h"
#include "app/shutdown.h"
#include "app/signal_queue.h"
#include "app/static_file.h"
#include "app/use_cache.h"
#include "auth/custom_user_fetcher.h"
#include "auth/permission_checking.h"
#include "cli/coroutine_runner.h"
#include "cli/executor.h"
#include "cli/prompt.h"
#include "cli_generator/config_generator.h"
#include "cli_generator/impl/terminal_prompt.h"
#include "cli_generator/predefined.h"
#include "request/body_builder.h"
#include "common/embedded_tree.h"
#include "common/log.h"
#include "connection/connection_factory.h"
#include "connection/connection_reader_cached.h"
#include "ctrl/ctrl_swagger.h"
#include "ctrl/dynamic_router.h"
#include "ctrl/index_ctrl.h"
#include "dir/file_reader.h"
#include "dir/standard_reader.h"
#include "google/default_credentials.h"
#include "google/trace_exporter.h"
#include "html/ugc_sanitizer.h"
#include "js/factory.h"
#include "js/impl/engine.h"
#include "js/types.h"
#include "mysql/factory.h"
#include "mysql/types.h"
#include "page/page_list.h"
#include "page_component/renderer_default.h"
#include "page_component/renderer_default_container.h"
#include "http/io_loops.h"
#include "http/static_files.h"
#include "middleware/html.h"
#include "middleware/http_error.h"
#include "middleware/execution_time.h"
#include "middleware/panic_recovery.h"
#include "query/query_factory.h"
#include "query/query_factory_json.h"
#include "query/query_reader.h"
#include "query/query_reader_cached.h"
#include "query/query_reader_external_content.h"
#include "query/query_validator.h"
#include "queue/queue_consumer.h"
#include "queue/queue_consumer_list.h"
#include "queue/queue_file_reader.h"
#include "rabbit/factory.h"
#include "rabbit/types.h"
#include "request/logic_request_params_parser.h"
#include "request/logic_request_params_parser_server_data.h"
#include "request/params_factory.h"
#include "request/runner.h"
#include "request/runner_logger.h"
#include "request/runner_validator.h"
#include "rest/factory.h"
#include "tmpl/embedded_views.h"
#include "tmpl/template_cache.h"
#include "tmpl/template_html_storage_filesystem.h"
#include "rest/types.h"
#include "rest_server/factory.h"
#include "rest_server/validator.h"
#include "tracing/runner_tracing.h"
#include "utils/validator.h"

using namespace quillmar;

namespace quillmar {
// The embedded trees (quillmar_embed_tree in front/CMakeLists.txt).
EmbeddedTree FrontTree();
}  // namespace quillmar

namespace {

std::shared_ptr<dir::directoryFileReader> DirReader(const std::string& path, int kind, bool nested) {
  return std::make_shared<dir::directoryFileReader>(dir::NewReader(path, kind), nested);
}


}  // namespace

int main(int argc, char** argv) {
  // Signals are taken over before any other thread exists, so every thread inherits the mask.
  app::SignalQueue signals(3);
  auto [app_ctx, cancel_app] = Context::Background().WithCancel();

  std::vector<std::string> args(argv + 1, argv + argc);
  app::OptionParseResult options = app::ParseGlobalOptions(argc > 0 ? argv[0] : "quillmar", args);
  if (options.outcome != app::OptionParseResult::Outcome::Ok) {
    std::fputs(options.output.c_str(), stderr);
    return options.outcome == app::OptionParseResult::Outcome::Help ? 0 : 2;
  }

  const std::string& path = options.options.path;
  app::ApplicationState app_state;
  // Made first and so ended last: pooled database connections watch their
  // sockets on these loops until the pools are gone.
  http::IoLoops io_loops;
  auto debugger = std::make_shared<app::debugLogger>();
  auto env_reader = std::make_shared<app::EnvReader>(debugger);
  std::shared_ptr<BodyBuilder> body_builder = NewBodyBuilder();
  auto root_reader = DirReader(path, dir::kProjectDirRoot, false);
  app::ShutdownHandler shutdown(signals);
  // The script engine outlives everything that compiles or runs scripts: it is
  // built before them and destroyed after them.
  auto script_host = std::make_shared<js::engine::Host>();
  auto rule_validator = std::make_shared<utils::Validator>();

  // Application default credentials, for the trace exporter and the "google" REST connections.
  std::shared_ptr<const interfaces::CredentialsFinderInterface> google_credentials =
      google::NewDefaultCredentialsFinder(google::CredentialsSettingsFromEnvironment());

  // The inner runner chain: dispatcher, request validator, logger, tracer.
  auto dispatcher = std::make_shared<request::runner>();
  auto runner_validator = std::make_shared<request::runnerValidator>(dispatcher);
  auto runner_logger = std::make_shared<request::runnerLogger>(runner_validator);
  std::shared_ptr<tracing::runnerTracing> tracer = tracing::NewRunnerTracing(
      runner_logger, app_ctx,
      std::make_shared<google::cloudTraceExporterFactory>(google_credentials, google::TraceEndpointFromEnvironment()));

  auto use_cache = std::make_shared<app::useCacheImpl>();
  auto queue_consumers = std::make_shared<queue::queueConsumerList>();

  auto config_loader =
      std::make_shared<app::configEnvLoader>(std::make_shared<app::ConfigFetcher>(root_reader), env_reader);
  Result<interfaces::ConfigPtr> config = config_loader->GetConfig(app_ctx);
  if (!config.ok()) {
    log::Print(config.error().Text());
    return 1;
  }
  std::shared_ptr<const interfaces::ConfigInternalInterface> config_section(*config, &(*config)->GetInternalConfig());

  // Each family makes its query and connection types known before anything is read.
  auto query_types = std::make_shared<query::queryFactory>();
  auto connection_types = std::make_shared<connection::factory>();
  mysql::RegisterTypes(*query_types, *connection_types);
  js::RegisterTypes(*query_types);
  rest::RegisterTypes(*query_types, *connection_types);
  rabbit::RegisterTypes(*query_types, *connection_types);

  std::shared_ptr<interfaces::ConnectionListInterface> connections = connection::NewConnectionList(
      connection_types, DirReader(path, dir::kProjectDirConnections, true), env_reader, use_cache);

  auto query_factory = std::make_shared<query::queryFactoryJson>(query_types);
  auto query_reader = std::make_shared<query::queryReader>(query_factory, DirReader(path, dir::kProjectDirQueries, true));
  auto queries = std::make_shared<query::QueryReaderCached>(
      std::make_shared<query::QueryValidator>(
          std::make_shared<query::queryReaderExternalContent>(root_reader, query_reader), rule_validator),
      use_cache);

  auto user_fetcher = std::make_shared<auth::customUserFetcher>(config_section, *tracer, queries, debugger);

  auto server_data = std::make_shared<request::logicRequestParamsParserServerData>(*config, user_fetcher);
  auto params_parser =
      std::make_shared<request::queryParamsParser>(server_data, std::make_shared<html::UgcSanitizer>());
  auto params_factory = std::make_shared<request::paramsFactory>(params_parser);
  user_fetcher->SetRequestParamsFactory(*params_factory);

  // The admin panel's pages; the permission checker filters them by the current user's roles.
  std::shared_ptr<interfaces::PageListInterface> pages =
      page::NewPageList(DirReader(path, dir::kProjectDirPages, true), rule_validator, use_cache, root_reader);

  // The top of the chain: every family registers through it and every caller runs through it.
  auto permission_checker =
      std::make_shared<auth::permissionChecking>(tracer, user_fetcher, true, &app_state, pages);

  // The queue consumer is stopped first: the message in hand is finished
  // while the broker connections are still up.
  auto queue_reader = std::make_shared<queue::QueueReader>(
      std::make_shared<queue::factoryJson>(std::make_shared<queue::factory>(connections)),
      DirReader(path, dir::kProjectDirQueues, true), env_reader);
  auto queue_consumer =
      std::make_shared<queue::queueConsumer>(queue_reader, connections, queue_consumers, app_ctx, queries,
                                             params_factory, permission_checker, debugger, std::cout);
  shutdown.Add(queue_consumer);
  if (shutdown.Count() != 1) {
    log::Print("queue consumer must be registered as first one");
    return 1;
  }

  // SQL family: registers the six SQL runners; its dependencies serve the script family.
  interfaces::SqlDependencies sql_dependencies = mysql::Factory(*permission_checker, connections, params_factory, debugger);

  // Script family: the program cache over the `js` directory, then the "javascript"
  // and "sql-builder" runners, which share the SQL family's pieces.
  js::Factory(*script_host, *permission_checker, queries, params_factory, sql_dependencies, user_fetcher, *config,
              debugger, use_cache, root_reader, DirReader(path, dir::kProjectDirJs, false));

  // RabbitMQ family: the publish runner and the queue consumer implementation;
  // its connection factory is stopped second.
  shutdown.Add(rabbit::Factory(*permission_checker, connections, body_builder, app_ctx, *queue_consumers));

  // Outbound HTTP family: the "rest" and "rest-proxy" runners over one client per connection.
  rest::Factory(*permission_checker, connections, body_builder, debugger, /*max_response_size=*/0, app_ctx,
                google_credentials);

  auto rest_resources = std::make_shared<rest_server::restFactoryValidator>(
      std::make_shared<rest_server::restPathFactoryTmp>(DirReader(path, dir::kProjectDirRest, true)), rule_validator);

  // The HTTP server. The static directory is served nested by the catch-all
  // route; its single-file reader serves "index.html" and "openapi.yaml".
  auto static_reader = DirReader(path, dir::kProjectDirStatic, false);
  http::FileSystemPtr static_fs = http::NewDiskFileSystem(dir::NewReader(path, dir::kProjectDirStatic)->Root());
  // The admin panel's browser files, compiled in (front/CMakeLists.txt).
  http::FileSystemPtr front_fs = http::NewEmbeddedFileSystem(FrontTree());
  auto index_file = std::make_shared<app::staticFile>(static_reader, "index.html");
  auto openapi_file = std::make_shared<app::staticFile>(static_reader, "openapi.yaml");
  auto csrf = std::make_shared<app::csrfImpl>(env_reader->ReadString(app_ctx, app::csrfImpl::kSecretSetting));
  auto json_error = std::make_shared<middleware::JsonErrorResponseMiddleware>();
  // The admin panel's templates, compiled in: the page templates frame every
  // page and the error page, the component templates serve the renderer.
  auto page_templates = std::make_shared<tmpl::TemplateCache>(
      std::make_shared<tmpl::TemplateHtmlStorageFilesystem>(ViewsPages()), use_cache);
  auto component_templates = std::make_shared<tmpl::TemplateCache>(
      std::make_shared<tmpl::TemplateHtmlStorageFilesystem>(ViewsComponents()), use_cache);
  auto html_responder = std::make_shared<middleware::HtmlResponseMiddleware>(page_templates);
  auto panic_recovery = std::make_shared<middleware::PanicRecoverMiddleware>();
  auto execution_time = std::make_shared<middleware::ExecutionTimeMiddleware>(debugger);
  std::vector<interfaces::HttpMiddleware> middlewares = {
      [panic_recovery](interfaces::HttpHandler next) { return panic_recovery->Recovery(std::move(next)); },
      [execution_time](interfaces::HttpHandler next) { return execution_time->CalculateDuration(std::move(next)); },
  };
  auto rest_handlers =
      std::make_shared<ctrl::dynamicRouterBuilder>(queries, permission_checker, params_factory, user_fetcher,
                                                   json_error, /*authorization_enabled=*/true, debugger);
  auto router_builder = std::make_shared<app::routerBuilder>(rest_resources, debugger, rest_handlers, &app_state,
                                                             front_fs, static_fs, std::move(middlewares));
  // The admin panel: pages through the permission checker's filter, rendered
  // into the default container.
  auto component_renderer = std::make_shared<page_component::pageComponentRendererDefaultContainer>(
      std::make_shared<page_component::pageComponentRenderer>(component_templates));
  auto index_ctrl = std::make_shared<ctrl::IndexCtrl>(queries, permission_checker, permission_checker,
                                                      params_factory, component_renderer, user_fetcher, &app_state,
                                                      index_file, csrf, debugger, html_responder, json_error);
  router_builder->RunQueryHandler = [index_ctrl](interfaces::HttpResponseWriterInterface& writer,
                                                 const interfaces::HttpServerRequestInterface& request) {
    index_ctrl->RunQuery(writer, request);
  };
  router_builder->PageHandler = [index_ctrl](interfaces::HttpResponseWriterInterface& writer,
                                             const interfaces::HttpServerRequestInterface& request) {
    index_ctrl->Page(writer, request);
  };
  router_builder->DashboardHandler = [index_ctrl](interfaces::HttpResponseWriterInterface& writer,
                                                  const interfaces::HttpServerRequestInterface& request) {
    index_ctrl->Dashboard(writer, request);
  };
  router_builder->RootHandler = [index_ctrl](interfaces::HttpResponseWriterInterface& writer,
                                             const interfaces::HttpServerRequestInterface& request) {
    index_ctrl->Index(writer, request);
  };
  // The router registers it in development mode only.
  auto swagger = std::make_shared<ctrl::SwaggerCtrl>(openapi_file, queries, rest_resources, debugger, config_section);
  router_builder->OpenApiHandler = [swagger](interfaces::HttpResponseWriterInterface& writer,
                                             const interfaces::HttpServerRequestInterface& request) {
    swagger->SwaggerOpenApiYaml(writer, request);
  };
  auto http_server = std::make_shared<app::Server>(static_cast<int>(options.options.port), app_ctx, debugger,
                                                   config_section, router_builder, &io_loops);

  // The interactive query runner: its runs pass the whole chain as coroutines
  // on the first I/O loop, which no server drives while `cli` runs.
  auto cli_executor = std::make_shared<cli::executor>(permission_checker, params_factory, queries,
                                                      std::make_shared<cli::TerminalPrompt>(),
                                                      std::make_shared<cli::CoroutineRunner>(io_loops.At(0)));

  // Shutdown order: queue consumer, RabbitMQ connection factory, HTTP server,
  // the cli dialogue, script engine, tracer.
  shutdown.Add(http_server);
  shutdown.Add(cli_executor);
  shutdown.Add(script_host);
  shutdown.Add(tracer);
  // Last: what still waits on the application context (a question of the generator) ends with it.
  shutdown.Add(std::make_shared<app::cancelOnShutdown>(cancel_app));

  // Project generator: the embedded template sets, asked on the terminal and written below <path>/tmp.
  auto config_generator = std::make_shared<cli_generator::ConfigGenerator>(
      PredefinedTree(), cli_generator::OutputDirFor(path),
      std::make_shared<cli_generator::TerminalPrompt>(STDIN_FILENO, STDOUT_FILENO));

  app::AppCli cli;
  cli.ConfigGenerator = config_generator;
  cli.Http = http_server;
  cli.UseCache = use_cache.get();
  cli.CtxHttpServer = app_ctx;
  cli.Shutdown = &shutdown;
  cli.Debugger = debugger.get();
  cli.Flags.Queue = options.options.queue;
  cli.AppState = &app_state;
  cli.QueueRunner = queue_consumer;
  cli.CliExecutor = cli_executor;

  shutdown.Run();
  int status = cli.Run(options.rest, std::cout, std::cerr);
  if (status != 0) return status;
  shutdown.Wait();
  cancel_app();
  return 0;
}
